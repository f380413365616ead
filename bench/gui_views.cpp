// Faces' native views on the headless port, beside their peers:
//   - make: `view/no-wait` of a window of 1,000 base faces, each a colour
//     and a text, to its first paint (every window painted), beside Tk's
//     1,000 placed labels from Tk() to their first paint
//     (bench/gui_library_tk.py under `xvfb-run -a`); goal: at most half;
//   - repaint: the whole window painted again, beside C drawing 1,000
//     rectangles with a Pango text each into an image of the window's size
//     (bench_twin_views); goal: at most 3 times;
//   - moves: the 1,000 faces moved by one update-view of their block (one
//     batch), beside set_window_pos of each window from C++; goal: at most
//     1.5 times;
//   - observed: the repaint again with an `on-drawing` actor on every face
//     (it counts its calls), so that each paint sends its drawing event
//     through the language, beside the same C; no goal: it shows what the
//     repaint costs when the event cannot be left out.
// Each measure is the best of its runs, in milliseconds.
#include "bench/gui_bench.h"
#include "boot/boot.h"
#include "codecs/lexer.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives_output.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "boot/start.h"
#include "view/backend/utils.h"
#include "view/backend/wl/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace oru;

namespace {

using bench::evaluate;
using bench::now_ms;

wl::Hwnd window_of(const char* word) { return gui::face_handle(*context::global_slot(symbol::make(word))); }

std::string first_line_of(const std::string& command, const char* name) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p))
            if (std::strncmp(line, name, std::strlen(name)) == 0 && out.empty()) out = line;
        pclose(p);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The last number of a line, or -1.
double last_number(const std::string& line) {
    const size_t at = line.find_last_of(' ');
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + 1);
}

}  // namespace

int main() {
    const int n = 1000, runs = 5;
    setenv("ORU_GUI", "headless", 1);
    bench::start_language();
    evaluate("system/view/platform/init "
             "make-faces: does [collect [repeat i 1000 [keep make face! compose [type: 'base "
             "offset: (as-pair i - 1 // 40 * 30 i - 1 / 40 * 14) size: 28x12 "
             "color: (as-color i * 37 // 256 i * 91 // 256 i * 53 // 256) text: (form i)]]]] "
             "drawn: 0 "
             "make-observed: does [collect [foreach f make-faces [keep make f [actors: object [on-drawing: "
             "func [face event] [drawn: drawn + 1]]]]]]");
    double make = 1e9, repaint = 1e9, moves = 1e9, direct = 1e9, observed = 1e9;
    for (int run = 0; run < runs; run++) {
        evaluate("win: make face! [type: 'window offset: 0x0 size: 1200x360 text: \"views\" pane: make-faces]");
        const double t0 = now_ms();
        evaluate("view/no-wait win");
        const wl::Hwnd top = window_of("win");
        wl::paint_pending(top);
        make = std::min(make, now_ms() - t0);
        const double t1 = now_ms();
        wl::invalidate_rect(top, nullptr, true);
        wl::paint_pending(top);
        repaint = std::min(repaint, now_ms() - t1);
        // One batch: the offsets change with auto-sync off, then one update.
        evaluate("system/view/auto-sync?: false foreach f win/pane [f/offset: f/offset + 0x1] "
                 "system/view/auto-sync?: true");
        const double t2 = now_ms();
        evaluate("system/view/platform/update-view win/pane");
        moves = std::min(moves, now_ms() - t2);
        std::vector<wl::Hwnd> kids = wl::children(top);
        const double t3 = now_ms();
        for (wl::Hwnd k : kids) {
            const wl::Rect r = wl::get_window_rect(k);
            const wl::Point at = wl::screen_to_client(top, {r.left, r.top});
            wl::set_window_pos(k, 0, at.x, at.y + 1, 0, 0, wl::swp::nosize | wl::swp::nozorder | wl::swp::noactivate);
        }
        direct = std::min(direct, now_ms() - t3);
        evaluate("unview win");
        evaluate("loop 10 [system/view/platform/do-event-loop true]");
        evaluate("win: make face! [type: 'window offset: 0x0 size: 1200x360 text: \"views\" pane: make-observed] "
                 "view/no-wait win");
        const wl::Hwnd seen = window_of("win");
        wl::paint_pending(seen);
        const double t4 = now_ms();
        wl::invalidate_rect(seen, nullptr, true);
        wl::paint_pending(seen);
        observed = std::min(observed, now_ms() - t4);
        evaluate("unview win");
        evaluate("loop 10 [system/view/platform/do-event-loop true]");
    }
    evaluate("if drawn < 1000 [print [\"on-drawing ran\" drawn \"times\"]]");
    const std::string tk = first_line_of(std::string("command -v xvfb-run >/dev/null && xvfb-run -a python3 ") +
                                             ORU_BENCH_DIR + "/gui_library_tk.py 1000 1 2>/dev/null",
                                         "faces");
    const std::string c = first_line_of(std::string(ORU_TWIN_VIEWS) + " 2>/dev/null", "rects");
    const double tk_ms = last_number(tk), c_ms = last_number(c);
    std::printf("%-8s %10s %10s %8s %s\n", "measure", "oru-ms", "peer-ms", "ratio", "goal");
    auto row = [](const char* name, double ours, double peer, const char* goal) {
        if (peer > 0) std::printf("%-8s %10.2f %10.2f %8.2f %s\n", name, ours, peer, ours / peer, goal);
        else std::printf("%-8s %10.2f %10s %8s %s (peer missing)\n", name, ours, "-", "-", goal);
    };
    row("make", make, tk_ms, "<= 0.5 (Tk's placed labels)");
    row("repaint", repaint, c_ms, "<= 3 (C on Cairo and Pango)");
    row("moves", moves, direct, "<= 1.5 (set_window_pos from C++)");
    row("observed", observed, c_ms, "none (the repaint with an on-drawing actor on every face)");
    (void)n;
    return 0;
}
