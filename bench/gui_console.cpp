// The GUI console on an X server (bench/run.sh runs it under `xvfb-run -a`
// with the layout tests' fonts.conf), driven in this process through the
// window layer's input queue as the X11 port feeds it, each step timed from
// its input to the frame presented (the paint, then a round trip to the
// server):
//   - scroll: a ring of 10,000 lines scrolled from its end to its top by
//     pages (the scroll bar's page-up), then 2,000 wheel notches down, and
//     the pages again over lines that are not all ASCII; the
//     median and 99th percentile of a step against Tk's Text doing
//     `yview scroll -1 pages` and `yview scroll 3 units`
//     (bench/console/console_steps_tk.py, same server, same font);
//   - page: the console's visible page painted again, against the same
//     page painted by Pango and Cairo from C++ into an image presented on
//     an X window (bench_twin_console_page), as the port presents;
//   - keys: 1,000 characters typed at the prompt, key down and up, each to
//     its painted character, against Tk's `event_generate` and `update`;
//     once with 10 lines in the ring and once with 10,000.
// Before any time counts, both sides must end in the same place: the same
// line at the top after scrolling, the 1,000 characters in the input.
// Every measure is the best of three runs, in milliseconds.
// ORU_BENCH_ONLY=scroll or keys runs one part without the peers; =wheel
// runs 20,000 wheel notches untimed, for a profiler (ORU_BENCH_FILL lines,
// ORU_BENCH_STEPS notches make it shorter); =typing types ORU_BENCH_STEPS
// keys (1,000) at a prompt below ORU_BENCH_FILL lines, untimed, after
// ORU_BENCH_TYPED characters put in the input at once; =pages pages up
// ORU_BENCH_STEPS times (200) over ORU_BENCH_FILL lines, untimed. ORU_BENCH_EVAL is
// evaluated once the console is set up, ORU_BENCH_EVAL_END after the
// typing, the notches or the pages (counters for a profile).
// ORU_BENCH_WHOLE=1 makes every step repaint the whole console.
#include "bench/gui_bench.h"
#include "boot/boot.h"
#include "boot/start.h"
#include "interpreter/natives_output.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "io/io_support.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "view/backend/events.h"
#include "view/backend/utils.h"
#include "view/backend/wl/select.h"
#include "view/backend/wl/wl.h"
#include "view/backend/wl/x11.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace oru;

namespace {

using bench::evaluate;
using bench::now_ms;
using bench::percentile;

constexpr int ring = 10000, notches = 2000, keys = 1000;

wl::Hwnd handle_of(const char* face) {
    evaluate((std::string("bench-face: ") + face).c_str());
    return gui::face_handle(*context::global_slot(symbol::make("bench-face")));
}

// Runs what is queued, paints what is pending in the top-level and waits
// for the server to have taken it.
void present(wl::Hwnd top) {
    while (gui::do_events(true)) {
    }
    wl::paint_pending(top);
    wl::x11::sync(wl::port());
}

// A word's value, formed, evaluated from text.
std::string formed(const char* expression) {
    evaluate((std::string("bench-out: form ") + expression).c_str());
    const Cell* v = context::global_slot(symbol::make("bench-out"));
    std::string s;
    if (v && cell::type_of(*v) == type::string) io::append_utf8(*v, s);
    return s;
}

bench::Best best;
void note(const std::string& name, double ms) { best.note(name, ms); }
void note_steps(const std::string& name, const std::vector<double>& t) { best.note_steps(name, t); }

// The console's language side: its terminal `t`, lines printed straight
// into the ring as the print hook sends them, and an ask that returns at
// once leaving the input open (its loop is this program's).
constexpr const char* setup = R"(
t: gui-console-ctx/terminal
bench-lines: func [n /latin] [
    repeat i n [t/vprint rejoin ["line " i either latin [": the quick brown fox jumps over the lazy dög"] [": the quick brown fox jumps over the lazy dog"]] true]
]
t/do-ask-loop: func [/no-wait] []
bench-ask: does [t/ask ">> " none false t/ask?: true gui-console-ctx/show-caret]
bench-end-ask: does [t/ask?: false t/prin?: false t/newline?: true]
)";

// 1,000 characters typed at a fresh prompt, each to its painted frame.
std::vector<double> type_keys(wl::Hwnd top, std::string& typed) {
    evaluate("bench-ask");
    present(top);
    std::vector<double> times;
    typed.clear();
    for (int i = 0; i < keys; i++) {
        const char ch = i % 7 == 6 ? ' ' : char('a' + i % 26);
        const uint8_t vk = ch == ' ' ? uint8_t(wl::vk::space) : uint8_t('A' + i % 26);
        typed += ch;
        const double t0 = now_ms();
        wl::input_key(vk, 0, false, true, std::string(1, ch));
        wl::input_key(vk, 0, false, false, "");
        present(top);
        times.push_back(now_ms() - t0);
    }
    return times;
}

bool keys_sane = true;
void check_typed(const std::string& typed, const char* name) {
    const std::string line = formed("t/line");
    if (line != typed) keys_sane = false, std::printf("(keys %s: the input is %zu characters, not the %zu typed)\n", name, line.size(), typed.size());
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::printf("(no X server: run under xvfb-run -a)\n");
        return 0;
    }
    unsetenv("ORU_GUI");
    // The configuration of a fresh user: the default 640x480 window and
    // 10,000 lines of buffer.
    const std::string cfg = (std::filesystem::temp_directory_path() / ("oru-bench-console-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(cfg);
    setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    bench::start_language();
    if (!bench::open_x11()) return 0;
    evaluate("system/console/gui?: true repeat n 15 [gui-console-ctx/launch-step n]");
    evaluate(setup);
    const wl::Hwnd top = handle_of("gui-console-ctx/win");
    const wl::Hwnd con = handle_of("gui-console-ctx/console");
    if (!top || !con) {
        std::printf("(the console did not open)\n");
        return 1;
    }
    wl::set_active_window(top);
    wl::set_focus(con);
    for (int i = 0; i < 20; i++) present(top);
    const wl::Rect r = wl::get_window_rect(con);
    const wl::Point mid = {r.left + r.width() / 2, r.top + r.height() / 2};
    // ORU_BENCH_WHOLE=1: every scroll and key step repaints the whole
    // console, as before steps painted only what they change (for a
    // comparison on the same build).
    if (std::getenv("ORU_BENCH_WHOLE"))
        evaluate("gui-console-ctx/scroll-view: func [a b c] [gui-console-ctx/redraw-whole] "
                 "gui-console-ctx/repaint-input: func [a b c d] [gui-console-ctx/redraw-whole]");
    if (const char* e = std::getenv("ORU_BENCH_EVAL")) evaluate(e);
    wl::input_pointer(mid);
    std::printf("(console %s, %s rows a page, ring of %s lines)\n", formed("gui-console-ctx/console/size").c_str(),
                formed("t/page-cnt").c_str(), formed("t/max-lines").c_str());

    // ORU_BENCH_ONLY=scroll or keys runs that part alone, without the
    // peers (for a profiler).
    const char* only = std::getenv("ORU_BENCH_ONLY");
    const auto wanted = [&](const char* part) { return !only || std::strcmp(only, part) == 0; };
    std::string top_line, typed;
    if (only && std::strcmp(only, "typing") == 0) {
        const int fill = std::getenv("ORU_BENCH_FILL") ? std::atoi(std::getenv("ORU_BENCH_FILL")) : ring;
        const int steps = std::getenv("ORU_BENCH_STEPS") ? std::atoi(std::getenv("ORU_BENCH_STEPS")) : keys;
        evaluate(("t/clean bench-lines " + std::to_string(fill)).c_str());
        present(top);
        evaluate("bench-ask");
        // ORU_BENCH_TYPED characters in the input before the keys, put
        // there at once (a profile of the keys at the end of a long input).
        if (const char* n = std::getenv("ORU_BENCH_TYPED"))
            evaluate((std::string("loop ") + n + " [append t/line pick \"abcdef \" 1 + ((length? t/line) // 7)] t/pos: length? t/line t/calc-top gui-console-ctx/redraw-whole").c_str());
        present(top);
        // The keys type_keys types: words of six letters and a space.
        for (int i = 0; i < steps; i++) {
            const char ch = i % 7 == 6 ? ' ' : char('a' + i % 26);
            const uint8_t vk = ch == ' ' ? uint8_t(wl::vk::space) : uint8_t('A' + i % 26);
            wl::input_key(vk, 0, false, true, std::string(1, ch));
            wl::input_key(vk, 0, false, false, "");
            present(top);
        }
        if (const char* e = std::getenv("ORU_BENCH_EVAL_END")) evaluate(e);
        return 0;
    }
    if (only && std::strcmp(only, "wheel") == 0) {
        // The wheel alone, long enough for a profile: 20,000 notches over
        // the full ring, down then up (ORU_BENCH_STEPS notches over
        // ORU_BENCH_FILL lines, for a slower profiler).
        const int fill = std::getenv("ORU_BENCH_FILL") ? std::atoi(std::getenv("ORU_BENCH_FILL")) : ring;
        const int steps = std::getenv("ORU_BENCH_STEPS") ? std::atoi(std::getenv("ORU_BENCH_STEPS")) : 10 * notches;
        evaluate(("bench-lines " + std::to_string(fill) + " t/scroll-lines " + std::to_string(fill)).c_str());
        present(top);
        for (int i = 0; i < steps; i++) {
            wl::input_wheel(i / (steps < notches ? steps : notches) % 2 ? 120 : -120, false, mid);
            present(top);
        }
        if (const char* e = std::getenv("ORU_BENCH_EVAL_END")) evaluate(e);
        return 0;
    }
    if (only && std::strcmp(only, "pages") == 0) {
        // Page-ups from the end, for a profile: ORU_BENCH_STEPS of them
        // (200) over ORU_BENCH_FILL lines, from the end up and down again.
        const int fill = std::getenv("ORU_BENCH_FILL") ? std::atoi(std::getenv("ORU_BENCH_FILL")) : ring;
        const int steps = std::getenv("ORU_BENCH_STEPS") ? std::atoi(std::getenv("ORU_BENCH_STEPS")) : 200;
        evaluate(("bench-lines " + std::to_string(fill)).c_str());
        present(top);
        bool up = true;
        for (int i = 0; i < steps; i++) {
            if (formed("t/top") == "1") up = false;
            wl::post_message(con, wl::wm::vscroll, up ? wl::sb::page_up : wl::sb::page_down, 0);
            present(top);
        }
        if (const char* e = std::getenv("ORU_BENCH_EVAL_END")) evaluate(e);
        return 0;
    }
    for (int run = 0; run < 3; run++) {
        // Typing with 10 lines in the ring.
        evaluate("t/clean bench-lines 10");
        present(top);
        if (wanted("keys")) {
            note_steps("keys 10 lines", type_keys(top, typed));
            check_typed(typed, "10 lines");
        }
        evaluate("bench-end-ask");

        // The ring filled: the typed line and the 10 lines leave it.
        evaluate("bench-lines 10000");
        present(top);
        std::vector<double> pages, wheel, repaint;
        for (int i = 0; wanted("scroll") && i < ring && formed("t/top") != "1"; i++) {
            const double t0 = now_ms();
            wl::post_message(con, wl::wm::vscroll, wl::sb::page_up, 0);
            present(top);
            pages.push_back(now_ms() - t0);
        }
        for (int i = 0; wanted("scroll") && i < notches; i++) {
            const double t0 = now_ms();
            wl::input_wheel(-120, false, mid);
            present(top);
            wheel.push_back(now_ms() - t0);
        }
        top_line = formed("pick t/lines t/top");
        for (int i = 0; wanted("scroll") && i < 200; i++) {
            const double t0 = now_ms();
            wl::invalidate_rect(con, nullptr, true);
            present(top);
            repaint.push_back(now_ms() - t0);
        }
        note_steps("scroll pages", pages);
        note_steps("scroll wheel", wheel);
        note("page repaint", percentile(repaint, 0.5));

        // Typing with the ring full.
        if (wanted("keys")) {
            note_steps("keys 10000 lines", type_keys(top, typed));
            check_typed(typed, "10000 lines");
        }
        evaluate("bench-end-ask");

        // The same pages over lines that are not all ASCII (each ends in
        // "dög"): lines of printable ASCII are placed from the font's glyph
        // table, these are laid out by Pango, as every line was before.
        if (wanted("scroll")) {
            evaluate("t/clean bench-lines/latin 10000");
            present(top);
            std::vector<double> other;
            for (int i = 0; i < ring && formed("t/top") != "1"; i++) {
                const double t0 = now_ms();
                wl::post_message(con, wl::wm::vscroll, wl::sb::page_up, 0);
                present(top);
                other.push_back(now_ms() - t0);
            }
            note_steps("scroll pages not ASCII", other);
        }
    }
    std::filesystem::remove_all(cfg);

    // The peers on the same server: Tk (three runs in one process) and the
    // C++ floor of the page repaint.
    std::map<std::string, double> peer;
    std::string tk_top;
    const auto read_peer = [&](const std::string& command) {
        if (FILE* p = popen(command.c_str(), "r")) {
            char line[512], a[64], b[64];
            double v = 0;
            while (std::fgets(line, sizeof line, p)) {
                if (std::strncmp(line, "top ", 4) == 0) {
                    tk_top = line + 4;
                    if (!tk_top.empty() && tk_top.back() == '\n') tk_top.pop_back();
                } else if (std::sscanf(line, "%63s %63s %lf", a, b, &v) == 3) {
                    peer[std::string(a) + " " + b] = v;
                } else {
                    if (std::strncmp(line, "(tk keys", 8) == 0) keys_sane = false;
                    std::fputs(line, stdout);
                }
            }
            pclose(p);
        }
    };
    if (!only) {
        read_peer(std::string("/usr/bin/python3 ") + ORU_BENCH_DIR + "/console/console_steps_tk.py 2>&1");
        read_peer(std::string(ORU_TWIN_CONSOLE_PAGE) + " 2>&1");
    }
    const bool scroll_sane = only || tk_top == top_line;
    if (!scroll_sane)
        std::printf("(MISMATCH: the top line after scrolling is \"%s\" here, \"%s\" in Tk)\n", top_line.c_str(),
                    tk_top.c_str());

    struct Row {
        const char* name;
        const char* peer;
        const char* goal;
    } rows[] = {
        {"scroll pages-median", "scroll pages-median", "oru/tk <= 1.5"},
        {"scroll pages-p99", "scroll pages-p99", "oru/tk <= 2"},
        {"scroll pages not ASCII-median", "scroll pages-median", "- (Tk's ASCII pages)"},
        {"scroll pages not ASCII-p99", "scroll pages-p99", "- (Tk's ASCII pages)"},
        {"scroll wheel-median", "scroll wheel-median", "oru/tk <= 1.5"},
        {"scroll wheel-p99", "scroll wheel-p99", "oru/tk <= 2"},
        {"page repaint", "page floor", "oru/floor <= 3 (C++ on Pango and Cairo)"},
        {"keys 10000 lines-median", "keys 10000-median", "oru/tk <= 2"},
        {"keys 10000 lines-p99", "keys 10000-p99", "oru/tk <= 2"},
        {"keys 10 lines-median", "keys 10-median", "-"},
        {"keys 10 lines-p99", "keys 10-p99", "-"},
    };
    std::printf("%-30s %10s %10s %8s  %s\n", "measure", "oru-ms", "peer-ms", "ratio", "goal");
    for (const Row& row : rows) {
        const double ours = best[row.name];
        const auto p = peer.find(row.peer);
        // Times count only when both sides ended in the same state.
        const bool sane = std::strncmp(row.name, "scroll", 6) == 0 ? scroll_sane
                          : std::strncmp(row.name, "keys", 4) == 0 ? keys_sane
                                                                   : true;
        if (!sane)
            std::printf("%-30s %10.3f %10s %8s  %s\n", row.name, ours, "-", "MISMATCH", row.goal);
        else if (p != peer.end() && p->second > 0)
            std::printf("%-30s %10.3f %10.3f %8.2f  %s\n", row.name, ours, p->second, ours / p->second, row.goal);
        else
            std::printf("%-30s %10.3f %10s %8s  %s\n", row.name, ours, "-", "-", row.goal);
    }
    const auto within = [&](const char* a, const char* b) { return best[b] > 0 ? best[a] / best[b] : 0; };
    std::printf("%-30s %10.2f %10s %8s  %s\n", "keys 10000 / 10 (median)", within("keys 10000 lines-median", "keys 10 lines-median"),
                "-", "-", "<= 1.2");
    std::printf("%-30s %10.2f %10s %8s  %s\n", "keys 10000 / 10 (p99)", within("keys 10000 lines-p99", "keys 10 lines-p99"), "-",
                "-", "<= 1.2");
    return 0;
}
