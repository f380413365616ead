// Clipboard benchmarks on an X server (bench/run.sh runs this under
// `xvfb-run -a`), best of 3 in one run:
//   - 10 MB of text read by `xclip -o` from xclip, from oru and from Tk
//     (`clipboard_append`) as owners, and read by oru's read-clipboard from
//     xclip; every copy compared with the text;
//   - a 1920x1080 image written with write-clipboard and read back with
//     read-clipboard, against encoding and decoding that PNG with the codec
//     alone; the pixels compared.
#include "boot/boot.h"
#include "boot/start.h"
#include "codecs/image_codecs.h"
#include "codecs/lexer.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives_output.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "view/backend/wl/wl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace oru;

// Declared here so spawn can hand the child this process's environment, including DISPLAY, through
// posix_spawnp.
extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

// Runs f three times and keeps the least wall time in seconds, so a slow first run (cold caches,
// first connection) does not count.
double best_of_3(const std::function<void()>& f) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Steady::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Steady::now() - t0).count());
    }
    return best;
}

// Evaluates Oru text; its result as a string when it is a logic or an
// integer ("true", "42"), else "".
std::string evaluate(const std::string& source) {
    // Everything pushed below is dropped by restoring this top at the end, so repeated calls do
    // not grow the stack.
    Cell* saved = stack::top;
    Cell* code = stack::push();
    i32 used = 0;
    lexer::scan(code, reinterpret_cast<const u8*>(source.data()), static_cast<i32>(source.size()), lexer::Mode{}, &used);
    // Binding to the global context makes set-words persist between calls: "big: read %file" in
    // one call is what "length? big" reads in the next.
    context::bind(*code, context::global, false);
    stack::push();
    stack::mark_native(stack::word(0));
    stack::push();
    std::string r;
    // The value at stack::arguments is read only when eval_block returns 0; any other return
    // leaves the result "".
    if (interpreter::eval_block(*code, true) == 0) {
        const Cell v = *stack::arguments;
        // Integers are cut to i32 from data2; any type but integer and logic, such as a string,
        // also gives "".
        if (cell::type_of(v) == type::integer) r = std::to_string(i32(v.data2));
        else if (cell::type_of(v) == type::logic) r = v.data1 ? "true" : "false";
    }
    stack::unroll();
    stack::top = saved;
    return r;
}

// Runs the command to its end while the window layer serves the clipboard.
int serving(const std::string& command) {
    // The command runs on another thread while this one pumps window messages; if this thread
    // blocked in system, requests from xclip to oru as clipboard owner would go unserved.
    auto f = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    wl::Msg m;
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        while (wl::peek_message(m, true)) {
        }
        // Waits at most 2 ms on the window layer's descriptor, so the loop wakes on server traffic
        // and otherwise rechecks the future every 2 ms.
        pollfd p{wl::port().fd(), POLLIN, 0};
        poll(&p, 1, 2);
    }
    return f.get();
}

// Returns 0 when the spawn fails, so callers test the pid as a truth value; out_fd, when not
// negative, becomes the child's standard output.
pid_t spawn(const std::vector<std::string>& args, int out_fd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

int main() {
    // Returns 0 rather than failing, so a run without X reports and moves on.
    if (!std::getenv("DISPLAY") || std::system("command -v xclip >/dev/null") != 0) {
        std::printf("needs an X display and xclip: run under xvfb-run -a\n");
        return 0;
    }
    unsetenv("ORU_GUI");
    natives_output::register_all();
    runtime_init();
    interpreter::init();
    root_allocation = false;
    boot::define_base();
    collector::enable(true);

    char dir_template[] = "/tmp/oru-clipboard-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string text_file = dir + "/text", out_file = dir + "/out";
    {
        std::ofstream out(text_file, std::ios::binary);
        for (size_t n = 0, i = 0; n < (10u << 20); ++i) {
            const std::string line = "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9 " + std::to_string(i * 7919 % 997) + "\n";
            out << line;
            n += line.size();
        }
    }
    const std::string cmp = "cmp -s " + text_file + " " + out_file;
    evaluate("big: read %" + text_file);
    const std::string chars = evaluate("length? big");

    std::printf("%-40s %9s\n", "10 MB of text", "best-s");
    // xclip keeps owning the selection after this returns, so the reads that follow take the text
    // from it.
    std::system(("xclip -selection clipboard -i " + text_file).c_str());
    const std::string read_out = "xclip -selection clipboard -o > " + out_file;
    const double xclip_xclip = best_of_3([&] { std::system(read_out.c_str()); });
    const bool xclip_ok = std::system(cmp.c_str()) == 0;
    std::string length;
    // Checked only by length against chars, not by content.
    const double xclip_oru = best_of_3([&] { length = evaluate("length? read-clipboard"); });
    double write_s = 0;
    write_s = best_of_3([&] { evaluate("write-clipboard big"); });
    // After write-clipboard oru owns the clipboard, so xclip's read must run through serving.
    const double oru_xclip = best_of_3([&] { serving(read_out); });
    // cmp sees only the file the last of the three reads wrote.
    const bool oru_ok = std::system(cmp.c_str()) == 0;

    // Tk as owner: it appends the text and says so.
    const std::string tk_script = dir + "/tk.py";
    {
        std::ofstream py(tk_script);
        py << "import sys, tkinter\nr = tkinter.Tk()\nr.withdraw()\nr.clipboard_clear()\n"
              "r.clipboard_append(open(sys.argv[1], encoding='utf-8').read())\nr.update()\n"
              "print('ready', flush=True)\nr.mainloop()\n";
    }
    double tk_xclip = 0;
    bool tk_ok = false;
    int pipe_fds[2];
    if (pipe(pipe_fds) == 0) {
        const pid_t tk = spawn({"python3", tk_script, text_file}, pipe_fds[1]);
        ::close(pipe_fds[1]);
        char ready[16] = {};
        // Blocks until the script prints "ready" after clipboard_append and update, so timing
        // starts only once Tk owns the clipboard.
        if (tk && read(pipe_fds[0], ready, sizeof ready - 1) > 0) {
            tk_xclip = best_of_3([&] { std::system(read_out.c_str()); });
            tk_ok = std::system(cmp.c_str()) == 0;
        }
        ::close(pipe_fds[0]);
        if (tk) {
            // The script sits in mainloop until killed; waitpid reaps it.
            kill(tk, SIGTERM);
            waitpid(tk, nullptr, 0);
        }
    }
    std::printf("%-40s %9.3f %s\n", "xclip -o from xclip", xclip_xclip, xclip_ok ? "" : "MISMATCH");
    std::printf("%-40s %9.3f %s (/ xclip %.2f)\n", "read-clipboard from xclip", xclip_oru,
                length == chars ? "" : "MISMATCH", xclip_oru / xclip_xclip);
    std::printf("%-40s %9.3f\n", "write-clipboard", write_s);
    std::printf("%-40s %9.3f %s (/ xclip %.2f)\n", "xclip -o from oru", oru_xclip, oru_ok ? "" : "MISMATCH",
                oru_xclip / xclip_xclip);
    // tk_xclip stays 0 whenever the spawn or the ready line failed.
    if (tk_xclip > 0)
        std::printf("%-40s %9.3f %s (oru / Tk %.2f)\n", "xclip -o from Tk (clipboard_append)", tk_xclip,
                    tk_ok ? "" : "MISMATCH", oru_xclip / tk_xclip);
    else
        std::printf("%-40s %9s\n", "xclip -o from Tk", "(python3-tk missing)");

    // The image: 1920x1080 of gradients and texture.
    const uint32_t w = 1920, h = 1080;
    std::vector<uint32_t> px(size_t(w) * h);
    // Alpha FF, red and green scaled from x and y to 0..254 (x = 960 gives 960*255/1920 = 127),
    // blue the low six bits of x*y/16.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            px[size_t(y) * w + x] = 0xFF000000u | (x * 255 / w) << 16 | (y * 255 / h) << 8 | ((x * y >> 4) & 0x3F);
    {
        Cell* top = stack::top;
        Cell* img = stack::push();
        image::make_at(*img, image_backend::from_memory(w, h, 0, px.data()));
        context::set_global(symbol::make("img"), *img);
        // The stack slot is dropped at once; the global img keeps the image reachable for the
        // collector.
        stack::top = top;
    }
    // One evaluation both writes and reads back, so the time covers the whole round trip.
    const double round_trip = best_of_3([&] { evaluate("write-clipboard img back: read-clipboard"); });
    const bool image_ok = evaluate("back = img") == "true";
    std::vector<u8> png;
    const double codec = best_of_3([&] {
        png.clear();
        image_codecs::png_encode(px.data(), w, h, png);
        // The buffer the callback allocates is freed through t.pixels at the end of each run.
        image_codec::Target t{[](void*, u32 ww, u32 hh) { return new u32[size_t(ww) * hh]; }, nullptr};
        image_codecs::png_decode(png.data(), png.size(), t);
        delete[] t.pixels;
    });
    std::printf("%-40s %9.3f %s\n", "1920x1080 image written and read back", round_trip, image_ok ? "" : "MISMATCH");
    std::printf("%-40s %9.3f (oru / codec %.2f)\n", "PNG encoded and decoded by the codec", codec, round_trip / codec);

    evaluate("write-clipboard none");
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
