// Our controls on an X server (bench/run.sh runs it under `xvfb-run -a`),
// beside Tk's widgets doing the same on the same server
// (bench/controls_tk.py, run from here with /usr/bin/python3):
//   - edit: 2,000 keystrokes (key down, character, key up) typed in the
//     middle of a multi-line edit holding 1 MB of 80-column lines, each
//     painted and presented; the median and 99th percentile of one
//     keystroke, against Tk's Text; the same on 10 KB, for the growth; and
//     an area face of 1 MB with `no-sync` in its flags (the whole text is
//     not copied into the face at each change), against Tk's Text;
//   - list: 100,000 items appended then painted, against Tk's Listbox
//     insert; then 500 page-downs and 500 jumps of the thumb to pseudo-random
//     rows, each painted, their medians against `yview scroll 1 pages` and
//     `yview moveto`;
//   - menu: a context menu of 20 items opened to its first present, and
//     opened and closed, medians against Tk's `post` and `unpost`;
//   - dialog: the file dialog on a folder of 10,000 files, from the call to
//     its first paint presented, against `tk_getOpenFile`.
// Every measure is the best of three runs, in milliseconds; each painted
// step ends with a round trip to the server (both sides), so the server has
// taken what was drawn.
//
// Under callgrind (`--collect-atstart=no`) with ORU_BENCH_KEY_DUMPS set,
// each keystroke is counted alone and dumped on its own, so that the
// spread of instructions a keystroke can be read where wall times are
// noisy; ORU_BENCH_RUNS gives the number of runs (3).
#include "bench/gui_bench.h"
#include "boot/boot.h"
#include "boot/start.h"
#include "codecs/lexer.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives_output.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "view/backend/controls/edit.h"
#include "view/backend/controls/list.h"
#include "view/backend/requesters/requesters.h"
#include "view/backend/utils.h"
#include "view/backend/wl/select.h"
#include "view/backend/wl/wl.h"
#include "view/backend/wl/x11.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS
#endif

using namespace oru;

namespace {

using bench::evaluate;
using bench::now_ms;
using bench::percentile;

void sync() { wl::x11::sync(wl::port()); }

// Paints what is pending in the top-level and waits for the server.
void present(wl::Hwnd top) {
    wl::paint_pending(top);
    sync();
}

// The best (least) of each measure over the runs.
bench::Best best;
void note(const std::string& name, double ms) { best.note(name, ms); }

wl::LResult parent_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    return wl::def_window_proc(h, m, wp, lp);
}

wl::Hwnd make_top(const char* title) {
    const wl::Hwnd top = wl::create_window(0, "BenchParent", title, wl::ws::caption | wl::ws::border, 10, 10, 660, 500, 0);
    wl::show_window(top, wl::sw::show);
    return top;
}

// 80-column lines (79 letters and a line break) up to `bytes`.
std::string lines_of(size_t bytes) {
    std::string s;
    s.reserve(bytes);
    for (size_t line = 0; s.size() + 80 <= bytes; line++) {
        for (int i = 0; i < 79; i++) s += char('a' + (line + size_t(i)) % 26);
        s += '\n';
    }
    return s;
}

// Types 2,000 keystrokes into `h` (its caret in the middle of the text),
// each painted; the times of each in ms.
std::vector<double> keystrokes(wl::Hwnd top, wl::Hwnd h) {
    const int32_t middle = wl::get_window_text_length(h) / 2;
    wl::set_focus(h);
    gui::edit::select(h, middle, middle);
    wl::send_message(h, wl::wm::keydown, wl::vk::right, 0);  // the caret scrolled into view
    present(top);
    std::vector<double> times;
    const bool dumps = RUNNING_ON_VALGRIND && std::getenv("ORU_BENCH_KEY_DUMPS");
    for (int i = 0; i < 2000; i++) {
        if (dumps) CALLGRIND_TOGGLE_COLLECT;
        const char16_t ch = i % 7 == 6 ? u' ' : char16_t(u'a' + i % 26);
        const uint8_t key = ch == u' ' ? uint8_t(wl::vk::space) : uint8_t('A' + i % 26);
        const double t0 = now_ms();
        wl::send_message(h, wl::wm::keydown, key, 0);
        wl::send_message(h, wl::wm::char_, ch, 0);
        wl::send_message(h, wl::wm::keyup, key, 0);
        present(top);
        times.push_back(now_ms() - t0);
        if (dumps) {
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS;
        }
    }
    return times;
}

void bench_edit(const std::string& text, const char* name) {
    const wl::Hwnd top = make_top("edit");
    const wl::Hwnd h = wl::create_window(wl::ws_ex::clientedge, "EDIT", "",
                                         wl::ws::child | wl::ws::visible | wl::ws::vscroll | gui::edit::es::multiline |
                                             gui::edit::es::auto_vscroll | gui::edit::es::no_hide_sel,
                                         0, 0, 640, 460, top);
    gui::edit::set_limit(h, 0);
    wl::set_window_text(h, text);
    present(top);
    const std::vector<double> t = keystrokes(top, h);
    if (wl::get_window_text_length(h) < int32_t(text.size())) std::printf("(edit %s lost its text)\n", name);
    note(std::string("edit-median ") + name, percentile(t, 0.5));
    note(std::string("edit-p99 ") + name, percentile(t, 0.99));
    wl::destroy_window(top);
}

void bench_area(const std::string& text) {
    std::string source = "bench-text: make string! 1100000 append bench-text {";
    source += text;
    source += "} win: make face! [type: 'window offset: 10x10 size: 660x500 text: \"area\" pane: reduce [";
    source += "ar: make face! [type: 'area offset: 0x0 size: 640x460 flags: [no-sync] text: bench-text]]] ";
    source += "view/no-wait win";
    evaluate(source.c_str());
    const wl::Hwnd top = gui::face_handle(*context::global_slot(symbol::make("win")));
    const wl::Hwnd h = gui::face_handle(*context::global_slot(symbol::make("ar")));
    present(top);
    const std::vector<double> t = keystrokes(top, h);
    note("area-median 1mb", percentile(t, 0.5));
    note("area-p99 1mb", percentile(t, 0.99));
    evaluate("unview win loop 5 [system/view/platform/do-event-loop true] win: ar: bench-text: none");
}

void bench_list() {
    const wl::Hwnd top = make_top("list");
    const wl::Hwnd h =
        wl::create_window(wl::ws_ex::clientedge, "ListBox", "", wl::ws::child | wl::ws::visible | wl::ws::vscroll, 0, 0,
                          640, 460, top);
    present(top);
    const double t0 = now_ms();
    for (int i = 0; i < 100000; i++) gui::list::add_item(h, "item " + std::to_string(i));
    present(top);
    note("list-add 100000", now_ms() - t0);
    std::vector<double> pages, jumps;
    for (int i = 0; i < 500; i++) {
        const double t = now_ms();
        wl::send_message(h, wl::wm::vscroll, wl::sb::page_down, 0);
        present(top);
        pages.push_back(now_ms() - t);
    }
    uint32_t seed = 12345;
    for (int i = 0; i < 500; i++) {
        seed = seed * 1103515245u + 12345u;
        const int32_t row = int32_t((seed >> 8) % 100000);
        const double t = now_ms();
        gui::list::set_top_index(h, row);
        present(top);
        jumps.push_back(now_ms() - t);
    }
    note("list-page-median 500", percentile(pages, 0.5));
    note("list-jump-median 500", percentile(jumps, 0.5));
    wl::destroy_window(top);
}

// The layer's clock, which a measure moves forward so that a timer set
// for 1 ms is due at once: the first message after the paint, timed to
// the paint rather than to the timer's period.
struct BenchClock : wl::Clock {
    int64_t skipped = 0;
    int64_t now_ns() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                   .count() +
               skipped;
    }
} bench_clock;

// A timer on no window, due as soon as what is pending has been painted.
void when_painted(wl::TimerProc proc) {
    wl::set_timer(0, 0, 1, proc);
    bench_clock.skipped += 2'000'000;
}

double opened_at = 0;
void close_menu(wl::Hwnd, uint32_t, uint64_t id, uint32_t) {
    wl::kill_timer(0, id);
    sync();
    opened_at = now_ms();
    wl::end_menu();
}

void bench_menu() {
    const wl::Hwnd top = make_top("menu");
    present(top);
    const wl::Hmenu menu = wl::create_popup_menu();
    for (uint32_t i = 0; i < 20; i++) {
        wl::MenuItem item;
        item.id = i + 1;
        item.text = "Item " + std::to_string(i + 1);
        wl::insert_menu_item(menu, i, item);
    }
    std::vector<double> open, both;
    for (int i = 0; i < 50; i++) {
        const double t0 = now_ms();
        when_painted(close_menu);
        wl::track_popup_menu_ex(menu, wl::tpm::return_cmd, 100, 100, top);
        wl::paint_pending(top);
        sync();
        open.push_back(opened_at - t0);
        both.push_back(now_ms() - t0);
    }
    note("menu-open-median 20", percentile(open, 0.5));
    note("menu-open-close-median 20", percentile(both, 0.5));
    wl::destroy_menu(menu);
    wl::destroy_window(top);
}

void close_dialog(wl::Hwnd, uint32_t, uint64_t id, uint32_t) {
    const wl::Hwnd d = gui::requesters::current_dialog();
    if (!d) return;
    wl::kill_timer(0, id);
    sync();
    opened_at = now_ms();
    wl::end_modal(d, -1);
}

void bench_dialog(const std::string& dir) {
    const wl::Hwnd top = make_top("dialog");
    present(top);
    wl::set_active_window(top);
    gui::requesters::Request r;
    r.kind = gui::requesters::Kind::open_file;
    r.dir = dir + "/";
    r.filters = {{"All files", "*.*"}};
    const double t0 = now_ms();
    when_painted(close_dialog);
    gui::requesters::run(r);
    note("dialog 10000", opened_at - t0);
    wl::destroy_window(top);
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::printf("(no X server: run under xvfb-run -a)\n");
        return 0;
    }
    unsetenv("ORU_GUI");
    bench::start_language();
    if (!bench::open_x11(&bench_clock)) return 0;
    wl::register_class({"BenchParent", 0, parent_proc, 0, 0xFFF0F0F0});

    const std::string dir = (std::filesystem::temp_directory_path() / ("oru-bench-files-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 10000; i++) std::ofstream(dir + "/file" + std::to_string(i) + ".txt");

    const std::string big = lines_of(1 << 20), small = lines_of(10 * 1024);
    // ORU_BENCH_ONLY=edit (area, list, menu, dialog) runs one part alone.
    const char* only = std::getenv("ORU_BENCH_ONLY");
    const auto wanted = [&](const char* part) { return !only || std::strcmp(only, part) == 0; };
    const int runs = std::getenv("ORU_BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("ORU_BENCH_RUNS"))) : 3;
    for (int run = 0; run < runs; run++) {
        if (wanted("edit")) bench_edit(big, "1mb"), bench_edit(small, "10kb");
        if (wanted("area")) bench_area(big);
        if (wanted("list")) bench_list();
        if (wanted("menu")) bench_menu();
        if (wanted("dialog")) bench_dialog(dir);
    }

    // The Tk twin on the same server, three runs in one process.
    std::map<std::string, double> tk;
    const std::string command = only ? std::string("true") : std::string ("/usr/bin/python3 ") + ORU_BENCH_DIR + "/controls_tk.py " + dir + " 2>&1";
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[256], a[64], b[64];
        double v = 0;
        while (std::fgets(line, sizeof line, p))
            if (std::sscanf(line, "%63s %63s %lf", a, b, &v) == 3) tk[std::string(a) + " " + b] = v;
            else std::fputs(line, stdout);
        pclose(p);
    }
    std::filesystem::remove_all(dir);

    const std::map<std::string, std::string> goals = {
        {"edit-median 1mb", "oru/tk <= 1"},        {"edit-p99 1mb", "oru/tk <= 1"},
        {"edit-median 10kb", "(1 MB within 1.5x of 10 KB)"},
        {"edit-p99 10kb", "-"},                    {"area-median 1mb", "oru/tk <= 1.5 (tk: Text 1 MB)"},
        {"area-p99 1mb", "oru/tk <= 1.5 (tk: Text 1 MB)"},
        {"list-add 100000", "oru/tk <= 1"},        {"list-page-median 500", "oru/tk <= 1"},
        {"list-jump-median 500", "oru/tk <= 1"},   {"menu-open-median 20", "oru/tk <= 1"},
        {"menu-open-close-median 20", "oru/tk <= 1"}, {"dialog 10000", "oru/tk <= 1"},
    };
    // The area is compared with Tk's Text of 1 MB.
    const std::map<std::string, std::string> peer_of = {{"area-median 1mb", "edit-median 1mb"},
                                                         {"area-p99 1mb", "edit-p99 1mb"}};
    std::printf("%-28s %10s %10s %8s  %s\n", "measure", "oru-ms", "tk-ms", "oru/tk", "goal");
    for (const std::string& k : best.order) {
        const std::string pk = peer_of.count(k) ? peer_of.at(k) : k;
        const auto t = tk.find(pk);
        const double ours = best[k];
        if (t != tk.end() && t->second > 0)
            std::printf("%-28s %10.3f %10.3f %8.2f  %s\n", k.c_str(), ours, t->second, ours / t->second,
                        goals.count(k) ? goals.at(k).c_str() : "");
        else
            std::printf("%-28s %10.3f %10s %8s  %s\n", k.c_str(), ours, "-", "-", goals.count(k) ? goals.at(k).c_str() : "");
    }
    std::printf("%-28s %10.2f %10s %8s  %s\n", "edit 1mb / 10kb (median)", best["edit-median 1mb"] / best["edit-median 10kb"],
                "-", "-", "<= 1.5");
    return 0;
}
