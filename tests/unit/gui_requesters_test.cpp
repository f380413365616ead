// The file, folder and font requesters: what the library's request-file,
// request-dir and request-font ask of a dialog and how its answer comes
// back, through the answer hook; the folder listing and filters; and each
// dialog end to end on the headless port, answered with keys and clicks.
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/platform/platform.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "support.h"
#include "view/backend/init.h"
#include "view/backend/requesters/requesters.h"
#include "view/backend/wl/headless.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace oru;
namespace rq = oru::gui::requesters;
namespace fs = std::filesystem;

namespace {

class GuiRequesters : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make(), clock);
        test::start_language();
        base = stack::top;
        run("system/view/platform/init");
        rq::forget_kept_folder();
        dir = fs::temp_directory_path() / ("oru-requesters-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
        fs::create_directories(dir / "Another");
        for (const char* f : {"b.txt", "a.oru", "C.TXT", ".hidden.txt", "sub/inner.txt"}) std::ofstream(dir / f) << "x";
        root = dir.string() + "/";
    }
    void TearDown() override {
        rq::set_answer_hook(nullptr);
        rq::forget_kept_folder();
        gui::shutdown();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
        fs::remove_all(dir);
    }
    std::string run(const std::string& text) {
        return test::run_text(base, text, "mold/flat get/any 'r");
    }
    // Answers every dialog with `a`, keeping the request it saw.
    void answer(rq::Answer a) {
        asked = 0;
        rq::set_answer_hook([this, a](const rq::Request& r) {
            seen = r;
            asked++;
            return a;
        });
    }
    static rq::Answer files(std::vector<std::string> paths) { rq::Answer a;
        a.ok = true;
        a.paths = std::move(paths);
        return a; }
    fs::path dir;
    std::string root;
    rq::Request seen;
    int asked = 0;
    Cell* base = nullptr;
    wl::Clock* clock = nullptr;  // null: the real one
};

std::string cwd() { return oru::platform::get_current_dir() + "/"; }

TEST(RequesterFilters, PatternsAndTheDefaultTable) {
    struct Case {
        const char* name;
        const char* patterns;
        bool match;
    } cases[] = {
        {"a.TXT", "*.txt", true},     {"a.txt.bak", "*.txt", false}, {"script.orus", "*.oru;*.orus", true},
        {"noext", "*.*", true},       {"x.r", " *.r ; *.txt", true}, {"x.c", "*.r;*.txt", false},
        {"a1.png", "a?.png", true},   {"anything", "", true},        {"ab", "a*b*", true},
    };
    for (const Case& c : cases) EXPECT_EQ(rq::matches(c.name, c.patterns), c.match) << c.name << " " << c.patterns;
    const std::vector<rq::Filter> expected = {
        {"All files", "*.*"}, {"Oru scripts", "*.oru;*.orus"}, {"KESTU scripts", "*.r"}, {"Text files", "*.txt"}};
    EXPECT_EQ(rq::default_filters(), expected);
}

TEST_F(GuiRequesters, FolderListingPutsFoldersFirstAndHidesDotFiles) {
    std::vector<rq::Entry> out;
    ASSERT_TRUE(rq::list_folder(root, "*.txt", false, out));
    std::string names;
    for (const rq::Entry& e : out) names += e.name + (e.folder ? "/ " : " ");
    EXPECT_EQ(names, "Another/ sub/ b.txt C.TXT ");
    ASSERT_TRUE(rq::list_folder(root, "*.*", true, out));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_FALSE(rq::list_folder(root + "missing/", "*.*", false, out));
}

// What request-file asks: titles, the start folder and name split from
// /file, the filters; the folder shown is never made current.
TEST_F(GuiRequesters, RequestFileAsksWhatItsRefinementsSay) {
    answer({});
    EXPECT_EQ(run("request-file"), "none");
    EXPECT_EQ(seen.kind, rq::Kind::open_file);
    EXPECT_EQ(seen.title, "Open");
    EXPECT_EQ(seen.dir, cwd());
    EXPECT_EQ(seen.name, "");
    EXPECT_EQ(seen.filters, rq::default_filters());
    EXPECT_FALSE(seen.multi);

    run("request-file/save/multi/title/file \"Keep it\" %" + root + "sub/name.txt");
    EXPECT_EQ(seen.kind, rq::Kind::save_file);
    EXPECT_EQ(seen.title, "Keep it");
    EXPECT_EQ(seen.dir, root + "sub/");
    EXPECT_EQ(seen.name, "name.txt");
    EXPECT_TRUE(seen.multi);

    run("request-file/save");
    EXPECT_EQ(seen.title, "Save As");
    run("request-file/file %bare.txt");
    EXPECT_EQ(seen.dir, cwd());
    EXPECT_EQ(seen.name, "bare.txt");
    run("request-file/file %" + root + "sub");
    EXPECT_EQ(seen.dir, root + "sub/");
    EXPECT_EQ(seen.name, "");
    run("request-file/file \"rel/\"");
    EXPECT_EQ(seen.dir, cwd() + "rel/");
    EXPECT_EQ(seen.name, "");

    run(R"(request-file/filter ["Pictures" "*.png;*.JPG" %Scripts %"*.oru" "lone"])");
    const std::vector<rq::Filter> mine = {{"Pictures", "*.png;*.JPG"}, {"Scripts", "*.oru"}};
    EXPECT_EQ(seen.filters, mine);
    // A bad filter is refused before any dialog opens.
    asked = 0;
    EXPECT_EQ(run(R"(request-file/filter ["Text" *.txt])"), "error invalid-arg");
    EXPECT_EQ(run(R"(request-file/filter ["Text" 12])"), "error invalid-arg");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(cwd(), seen.dir.substr(0, cwd().size()));
}

// The answers: one file; with /multi a block, of one file or of many; a
// large selection is all there (no cap turns it into a cancel).
TEST_F(GuiRequesters, RequestFileAnswers) {
    answer(files({"/tmp/a b.txt"}));
    EXPECT_EQ(run("request-file"), "%\"/tmp/a b.txt\"");
    EXPECT_EQ(run("request-file/multi"), "[%\"/tmp/a b.txt\"]");
    answer(files({"/d/x.txt", "/d/y.txt", "/d/z.txt"}));
    EXPECT_EQ(run("request-file/multi"), "[%/d/x.txt %/d/y.txt %/d/z.txt]");
    std::vector<std::string> many;
    for (int i = 0; i < 5000; i++) many.push_back("/some/rather/long/folder/name/file-" + std::to_string(i) + ".txt");
    answer(files(many));
    EXPECT_EQ(run("r: request-file/multi reduce [length? r last r]"),
              "[5000 %/some/rather/long/folder/name/file-4999.txt]");
    answer({});
    EXPECT_EQ(run("request-file/multi"), "none");
}

// Folders: the start folder from /dir, else the current one; /keep starts
// where the last keeping dialog answered; answers end in "/".
TEST_F(GuiRequesters, RequestDirStartsAndKeeps) {
    answer(files({"/"}));
    EXPECT_EQ(run("request-dir"), "%/");
    EXPECT_EQ(seen.kind, rq::Kind::folder);
    EXPECT_EQ(seen.dir, cwd());
    answer(files({root + "sub"}));
    EXPECT_EQ(run("request-dir/keep/dir/title %" + root + " \"Where\""), "%" + root + "sub/");
    EXPECT_EQ(seen.dir, root);
    EXPECT_EQ(seen.title, "Where");
    run("request-dir/keep/dir %/tmp");
    EXPECT_EQ(seen.dir, root + "sub");
    run("request-dir/dir %/tmp");
    EXPECT_EQ(seen.dir, "/tmp/");
    answer({});
    EXPECT_EQ(run("request-dir"), "none");
}

// Fonts: the start font, and the style set from the weight (bold at 700
// alone) and slant; neither leaves the style.
TEST_F(GuiRequesters, RequestFontStartsAndFillsTheFont) {
    answer({});
    EXPECT_EQ(run("request-font"), "none");
    EXPECT_EQ(seen.kind, rq::Kind::font);
    EXPECT_EQ(seen.family, rq::match_family("Courier New", true));
    EXPECT_EQ(seen.points, 11);
    run("request-font/mono/font make font! [name: \"Mine\" size: 14 style: [italic bold]]");
    EXPECT_TRUE(seen.mono);
    EXPECT_EQ(seen.family, "Mine");
    EXPECT_EQ(seen.points, 14);
    EXPECT_EQ(seen.weight, 700);
    EXPECT_TRUE(seen.italic);

    struct Case {
        int32_t weight;
        bool italic;
        const char* style;
    } cases[] = {{700, false, "bold"}, {600, false, "none"}, {800, false, "none"}, {400, true, "italic"},
                 {700, true, "[bold italic]"}, {400, false, "none"}};
    for (const Case& c : cases) {
        rq::Answer a;
        a.ok = true;
        a.family = "Fam";
        a.points = 13;
        a.weight = c.weight;
        a.italic = c.italic;
        answer(a);
        EXPECT_EQ(run("f: request-font reduce [f/name f/size f/style]"), std::string("[\"Fam\" 13 ") + c.style + "]")
            << c.weight;
    }
}

// End to end: keys typed into the real dialogs, queued before they open.
TEST_F(GuiRequesters, FileDialogEndToEnd) {
    // Folders first: Another/, sub/, then b.txt and C.TXT (a.oru filtered
    // out); Down three times reaches b.txt, Shift+Down adds C.TXT.
    for (int i = 0; i < 3; i++) wl::headless::press(wl::vk::down);
    wl::headless::key(wl::vk::shift, true);
    wl::headless::press(wl::vk::down);
    wl::headless::key(wl::vk::shift, false);
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(run("request-file/multi/filter/file [\"Text\" \"*.TXT\"] %" + root),
              "[%" + root + "b.txt %" + root + "C.TXT]");
    EXPECT_EQ(rq::current_dialog(), 0u);

    // Enter on a folder opens it; Backspace goes back up; a typed name is
    // the answer.
    wl::headless::press(wl::vk::down);
    wl::headless::press(wl::vk::down);
    wl::headless::press(wl::vk::return_);
    wl::headless::press(wl::vk::back);
    wl::headless::type("new.txt");
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(run("request-file/save/file %" + root), "%" + root + "new.txt");

    // A typed name in a missing folder: a message box says so. It takes
    // no letters and Escape closes it alone; the name is then typed anew.
    wl::headless::type("nowhere/x.txt");
    wl::headless::press(wl::vk::return_);
    wl::headless::type("q");
    wl::headless::press(wl::vk::escape);
    for (int i = 0; i < 13; i++) wl::headless::press(wl::vk::back);
    wl::headless::type("ok.txt");
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(run("request-file/file %" + root), "%" + root + "ok.txt");

    // Clicks: the dialog (480x360) is centred on the 1024x768 screen; its
    // list's rows are 18 high from 31. A click on a row, a Ctrl+click on
    // another, then Open; then a click on Cancel.
    const wl::Point at{(1024 - 480) / 2, (768 - 360) / 2};
    const auto row_at = [&](int i) { return wl::Point{at.x + 40, at.y + 31 + i * 18 + 9}; };
    wl::headless::click(row_at(0));
    wl::headless::click(row_at(3));
    wl::headless::key(wl::vk::control, true);
    wl::headless::click(row_at(4));
    wl::headless::key(wl::vk::control, false);
    wl::headless::click({at.x + 480 - 136, at.y + 360 - 20});
    EXPECT_EQ(run("request-file/multi/file %" + root), "[%" + root + "b.txt %" + root + "C.TXT]");
    wl::headless::click({at.x + 480 - 48, at.y + 360 - 20});
    EXPECT_EQ(run("request-file/file %" + root), "none");
    EXPECT_EQ(cwd(), oru::platform::get_current_dir() + "/");
}

TEST_F(GuiRequesters, FolderDialogEndToEnd) {
    wl::headless::press(wl::vk::down);
    wl::headless::press(wl::vk::down);
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(run("request-dir/keep/dir %" + root), "%" + root + "sub/");
    // Kept: the next keeping dialog starts in sub/, whose folder shown is
    // the answer when nothing is under the cursor.
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(run("request-dir/keep"), "%" + root + "sub/");
}

TEST_F(GuiRequesters, FontDialogEndToEnd) {
    // Tab twice to the sizes, then a typed size.
    wl::headless::press(wl::vk::tab);
    wl::headless::press(wl::vk::tab);
    wl::headless::type("13");
    wl::headless::press(wl::vk::return_);
    const std::string family = rq::match_family("Courier New", true);
    EXPECT_EQ(run("f: request-font/mono reduce [f/name f/size]"), "[\"" + family + "\" 13]");
    const std::vector<std::string> monos = rq::font_families(true);
    EXPECT_NE(std::find(monos.begin(), monos.end(), family), monos.end()) << family;
    wl::headless::press(wl::vk::escape);
    EXPECT_EQ(run("request-font"), "none");
}

// Letters typed at the file list go to the first entry starting with them;
// a pause starts a new search; one letter again steps through its entries.
// A timer with the dialog open types each step (after moving the manual
// clock by its pause) and reads where the previous one left the cursor.
struct SearchStep {
    int32_t pause_ms;
    const char* keys;    // letters; "\t" a Tab
    const char* cursor;  // the row under the cursor after them
};
constexpr SearchStep search_steps[] = {
    {0, "\tb", "b.txt"},     // Tab to the list: folders first, no folder starts with b
    {10, "r", "bravo.txt"},   // quickly: "br"
    {1500, "s", "sub/"},      // after a pause: "s" alone, folders count
    {1500, "c", "C.TXT"},     // letter case ignored
    {1500, "b", "b.txt"},
    {10, "b", "beta.txt"},    // "bb": the next starting with b
    {10, "b", "bravo.txt"},
    {10, "b", "b.txt"},       // round to the top
    {10, "e", "b.txt"},       // "bbbbe": nothing starts so; the cursor stays
    {1500, "x", "b.txt"},     // nothing starts with x either
    {999, "a", "b.txt"},      // within the second: "xa"
    {1000, "a", "Another/"},  // a full second: afresh
    {1500, "b", "b.txt"},
};
wl::ManualClock* search_clock = nullptr;
size_t search_at = 0;
std::vector<std::string> search_seen;
void search_tick(wl::Hwnd, uint32_t, uint64_t, uint32_t) {
    if (!rq::current_dialog()) return;
    if (search_at > 0) search_seen.push_back(rq::current_row());
    if (search_at == std::size(search_steps)) {
        wl::headless::press(wl::vk::return_);
        search_at++;
        return;
    }
    if (search_at > std::size(search_steps)) return;
    const SearchStep& s = search_steps[search_at++];
    search_clock->now += int64_t(s.pause_ms) * 1'000'000;
    for (const char* k = s.keys; *k; k++)
        if (*k == '\t') wl::headless::press(wl::vk::tab);
        else wl::headless::type(std::string(1, *k));
}

class GuiRequestersSearch : public GuiRequesters {
public:
    GuiRequestersSearch() { clock = &manual; }
    wl::ManualClock manual;
};

TEST_F(GuiRequestersSearch, LettersFindRowsInTheList) {
    for (const char* f : {"beta.txt", "bravo.txt"}) std::ofstream(dir / f) << "x";
    search_clock = &manual;
    search_at = 0;
    search_seen.clear();
    const uint64_t timer = wl::set_timer(0, 0, 1, search_tick);
    // Enter answers the file the search left under the cursor.
    EXPECT_EQ(run("request-file/file %" + root), "%" + root + "b.txt");
    wl::kill_timer(0, timer);
    std::vector<std::string> expected;
    for (const SearchStep& s : search_steps) expected.push_back(s.cursor);
    EXPECT_EQ(search_seen, expected);
}

// Clicks move the keyboard: on a row to the list, where letters search; on
// the name entry back to it, where they type a name.
TEST_F(GuiRequestersSearch, ClicksTakeTheKeyboardToTheListAndBack) {
    const wl::Point at{(1024 - 480) / 2, (768 - 360) / 2};
    wl::headless::click({at.x + 40, at.y + 31 + 9});  // the first row
    wl::headless::type("c");                          // the list: C.TXT
    wl::headless::key(wl::vk::shift, true);
    wl::headless::press(wl::vk::up);                  // and b.txt above it
    wl::headless::key(wl::vk::shift, false);
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(run("request-file/multi/file %" + root), "[%" + root + "b.txt %" + root + "C.TXT]");
    wl::headless::click({at.x + 40, at.y + 31 + 9});
    wl::headless::click({at.x + 200, at.y + 360 - 77});  // the name entry
    wl::headless::type("cat.txt");
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(run("request-file/save/file %" + root), "%" + root + "cat.txt");
}

// The font dialog's family list searches as the file list does; digits
// still type a size.
TEST_F(GuiRequestersSearch, LettersFindAFontFamily) {
    const std::vector<std::string> families = rq::font_families(false);
    // The dialog starts on the match of "Courier New": another family is sought.
    const std::string start = rq::match_family("Courier New", false);
    if (std::find(families.begin(), families.end(), "DejaVu Serif") == families.end() || start == "DejaVu Serif")
        GTEST_SKIP() << "no DejaVu Serif to look for";
    wl::headless::type("dejavu se");
    wl::headless::press(wl::vk::tab);
    wl::headless::press(wl::vk::tab);
    wl::headless::type("13");
    wl::headless::press(wl::vk::return_);
    EXPECT_EQ(run("f: request-font reduce [f/name f/size]"), "[\"DejaVu Serif\" 13]");
}

// Each dialog paints itself: a timer of the owner window looks at the
// open dialog's pixels (and writes them to ORU_REQUESTER_SHOTS, a folder,
// when set), then closes it.
wl::Hwnd shot_taken = 0;
std::string shot_name;
uint32_t shot_corner = 0, shot_list = 0;
void take_shot(wl::Hwnd, uint32_t, uint64_t, uint32_t) {
    const wl::Hwnd d = rq::current_dialog();
    if (!d || d == shot_taken) return;
    shot_taken = d;
    wl::paint_pending(d);
    shot_corner = wl::get_pixel(d, {2, 2});
    shot_list = wl::get_pixel(d, {12, 250});
    if (const char* folder = std::getenv("ORU_REQUESTER_SHOTS"))
        cairo_surface_write_to_png(wl::surface(d), (std::string(folder) + "/" + shot_name + ".png").c_str());
    wl::post_message(d, wl::wm::close);
}

TEST_F(GuiRequesters, DialogsPaint) {
    run("view/no-wait layout [base 10x10]");
    const wl::Hwnd owner = wl::get_active_window();
    ASSERT_NE(owner, 0u);
    wl::set_timer(owner, 77, 10, take_shot);
    const std::pair<const char*, std::string> dialogs[] = {
        {"file", "request-file/multi/file %" + root},
        {"folder", "request-dir/dir %" + root},
        {"font", "request-font/font make font! [name: \"DejaVu Sans\" size: 12 style: 'bold]"},
    };
    for (const auto& [name, call] : dialogs) {
        shot_name = name;
        shot_corner = shot_list = 0;
        EXPECT_EQ(run(call), "none") << name;
        EXPECT_EQ(shot_corner, 0xFFF0F0F0u) << name;
        EXPECT_EQ(shot_list, 0xFFFFFFFFu) << name;
    }
    wl::kill_timer(owner, 77);
    run("unview/all");
}

}  // namespace
