// The file, folder and font requesters and a small message box: modal
// windows of our own on the window layer, owned by the active window.
//
// A request says what the dialog shows first; its answer is what the user
// chose. A test installs an answer hook to answer requests without any
// window (the hook sees the request exactly as the dialog would).
#pragma once

#include "view/backend/wl/wl.h"

#include <functional>
#include <string>
#include <vector>

namespace oru::gui::requesters {

// A filter of the file dialog: its display name and its patterns, ";"
// between them ("*.oru;*.orus").
struct Filter {
    std::string name, patterns;
    bool operator==(const Filter&) const = default;
};
// The filters a file dialog offers when the script gives none.
const std::vector<Filter>& default_filters();
// Whether a file name matches one of the patterns: "*" any run, "?" one
// character, case-insensitive (ASCII); "*.*" matches every name, and an
// empty pattern list too.
bool matches(const std::string& name, const std::string& patterns);

struct Entry {
    std::string name;
    bool folder = false;
};
// The entries of a folder: its folders, then (unless folders_only) its
// files that match the patterns, each group sorted by name
// (case-insensitive); names starting with "." are hidden. False when the
// folder cannot be read.
bool list_folder(const std::string& dir, const std::string& patterns, bool folders_only, std::vector<Entry>& out);

// Fontconfig's font families, sorted; with mono only those of mono or
// character-cell spacing.
std::vector<std::string> font_families(bool mono);
// The styles of a family, by weight then slant; weights are OpenType's
// (400 regular, 700 bold).
struct FontStyle {
    std::string name;
    int32_t weight = 400;
    bool italic = false;
};
std::vector<FontStyle> font_styles(const std::string& family);
// The family fontconfig gives for a name (what a font of that name shows);
// the name itself when fontconfig matches nothing.
std::string match_family(const std::string& name, bool mono);

enum class Kind { open_file, save_file, folder, font };

struct Request {
    Kind kind = Kind::open_file;
    std::string title;  // the window's title
    // File and folder dialogs: the folder shown first (ending in "/") and
    // the name filled in; the filters offered and which one is chosen.
    std::string dir, name;
    std::vector<Filter> filters;
    bool multi = false;
    // Folder dialog: start at the folder the last keeping dialog answered
    // (when there is one), and keep this one's answer.
    bool keep = false;
    // Font dialog: the font selected first.
    std::string family;
    int32_t points = 11;
    int32_t weight = 400;
    bool italic = false, mono = false;
};

struct Answer {
    bool ok = false;  // false: cancelled
    // Files: each chosen file's full path; folders: the folder, ending "/".
    std::vector<std::string> paths;
    // Fonts: the family, size in points, OpenType weight and slant chosen.
    std::string family;
    int32_t points = 0;
    int32_t weight = 400;
    bool italic = false;
};

// Answers every request in place of a dialog while set (null: dialogs
// open again).
using AnswerHook = std::function<Answer(const Request&)>;
void set_answer_hook(AnswerHook);

// Forgets the folder kept by folder dialogs.
void forget_kept_folder();

// Runs the request's dialog, modal to the active window, and answers what
// the user chose. Without a running window layer, and when no dialog can
// be made, the answer is a cancel.
Answer run(const Request&);

// A modal box with a text and an OK button; returns when it is closed.
void message_box(wl::Hwnd owner, const std::string& title, const std::string& text);

// The window of the dialog being shown (innermost), or 0: tests drive it.
wl::Hwnd current_dialog();
// The text of the row under the cursor of that dialog's list (a font
// dialog's: 0 family, 1 style, 2 size); "" when there is none.
std::string current_row(int32_t list = 0);

}  // namespace oru::gui::requesters
