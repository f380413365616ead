// The clipboard: text, lists of files and images exchanged with other
// programs. This module turns values into the forms other programs read
// (targets such as "UTF8_STRING", "text/uri-list", "image/png") and those
// forms back into values; the transfer itself is the window layer's port's,
// a layer above, reached through the `port` hooks that the GUI layer
// installs at start-up (a hook still null raises internal/not-done).
//
// Read answers false when there is no port or the owner failed to answer
// (the port's waits bound every read), none when nothing usable is offered,
// else a string!, a block! of file! values or an image!. Write answers
// whether we own the clipboard afterwards, and raises only for a value it
// cannot put there. The decoders of other programs' bytes are pure
// functions below, so that a fuzzer reaches them without a runtime.
#pragma once

#include "runtime/cell.h"
#include "runtime/datatypes/routine.h"

#include <memory>
#include <string>
#include <vector>

namespace oru::clipboard {

// One form of the content (see view/backend/wl/clipboard.h).
struct Target {
    std::string target;
    std::string type;
    std::shared_ptr<const std::vector<u8>> bytes;
};
enum class Status : u8 { ok, empty, failed };

// The port's side. `open` makes sure a port runs (opening one when the
// window layer does not run yet); false when there is none.
struct Port {
    bool (*open)() = nullptr;
    bool (*own)(std::vector<Target>& offer) = nullptr;
    bool (*disown)() = nullptr;
    Status (*targets)(std::vector<std::string>& out) = nullptr;
    Status (*fetch)(const std::string& target, std::vector<u8>& out) = nullptr;
};
extern Port port;

// clipboard/read: the result pushed on the data stack.
Cell* read();
// clipboard/write: none empties the clipboard; a string!, a block! of
// file! and string! paths, or an image!; any other value (or a block
// holding one) raises script/invalid-arg with it.
bool write(const Cell& value);

// The text a paste would insert, as UTF-8: ok, empty when the clipboard
// holds no text, failed as for read.
Status read_text(std::string& utf8);
// Puts UTF-8 text on the clipboard (an edit's copy and cut).
bool write_text(const std::string& utf8);

// The routines read-clipboard and write-clipboard (external entries).
routine::Machine read_clipboard(const routine::Machine* a, i32 n);
routine::Machine write_clipboard(const routine::Machine* a, i32 n);

// --- Forms of the content -------------------------------------------------------

// The local paths of a text/uri-list (lines ended by CR LF or LF, "#"
// comments and empty lines skipped): false unless every entry is a local
// file URI (file:/path, file:///path, file://localhost/path or file://
// this host's name/path) with valid escapes and no NUL, and there is one.
bool parse_uri_list(const u8* data, size_t size, std::vector<std::string>& paths);
// x-special/gnome-copied-files: "copy" or "cut", then one URI a line; the
// same rules for the URIs, but no URI at all is a list of no files.
bool parse_gnome_files(const u8* data, size_t size, std::vector<std::string>& paths);
// A file URI of an absolute path: "file://" and the path's bytes, every
// byte other than letters, digits, "-._~/" percent-encoded.
std::string file_uri(const std::string& path);

// A BMP file of version-5 header (BI_BITFIELDS, 32 bits, rows top-down)
// holding width x height pixels 0xAARRGGBB.
std::vector<u8> bmp_file(const u32* pixels, u32 width, u32 height);
// The pixels of a BMP file (or of a bitmap that starts at its info
// header) whose header says 32 bits with BI_BITFIELDS and masks R
// 0x00FF0000, G 0x0000FF00, B 0x000000FF, A 0xFF000000: true with the
// size and the rows top-down; false for any other bitmap (the codec's).
bool read_bitfields_bmp(const u8* data, size_t size, u32& width, u32& height, std::vector<u32>& pixels);

}  // namespace oru::clipboard
