// Fuzz target: a user at the GUI. The runtime runs with the GUI library on
// the headless port and a manual clock; one window holds a face of every
// face type, with actors that change other faces (texts, list data, sizes,
// visibility, rich-text data), and the GUI console is open beside it. Each
// input is a short sequence of what the port hands the window layer:
// pointer moves, button presses, wheel turns, keys with their text (any
// UTF-8, control characters, repeats), focus changes, resizes, the pointer
// leaving, the clock moving on so that timers fire. After each step the
// event loop runs until the queue is empty and the pending paints are made.
//
// Errors the language raises in actors are not findings: the library's
// dispatch catches them, and a try frame around every step catches the
// rest. A crash, a hang or a sanitizer report is a finding.
//
// Between inputs the pointer buttons and modifiers are released, the clock
// moves past every double-click and timer, the faces are put back as they
// started and the window its first size; every 50 inputs the window is
// closed and laid out anew, so no state grows from one input to the next.
//
// ORU_FUZZ_PRINT=1 shows what the library prints and the faces' state after
// each input; ORU_FUZZ_PRINT=2 also the focus and the console's line after
// each step.
#include "interpreter_thread.h"
#include "boot/boot.h"
#include "boot/start.h"
#include "codecs/lexer.h"
#include "interpreter/evaluator.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/wl/headless.h"
#include "view/backend/wl/wl.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace oru;

namespace {

// The window of every face type. Actors keep what they grow bounded and
// print nothing.
constexpr const char* faces_layout = R"(
fz-win: layout [
    title "faces"
    fz-base: base 40x40 rate 20 on-time [face/color: either face/color = 255.0.0 [0.0.255] [255.0.0]]
        on-down [fz-text/visible?: not fz-text/visible?]
        on-over [face/size: either event/away? [40x40] [44x44]]
    fz-text: text "text" on-down [append fz-list/data "t" if 20 < length? fz-list/data [clear fz-list/data]]
    fz-field: field "field" on-change [fz-area/text: copy/part face/text 100]
        on-enter [append fz-list/data copy/part face/text 10 if 20 < length? fz-list/data [remove fz-list/data]]
    fz-area: area 120x60 "area^/two" on-change [fz-rich/text: copy/part face/text 200]
    return
    fz-button: button "button" on-click [
        fz-panel/size: either fz-panel/size/x > 140 [100x60] [fz-panel/size + 10x5]
        fz-group/visible?: not fz-group/visible?
    ]
    fz-toggle: toggle "toggle" on-change [fz-slider/data: either face/data [0.8] [0.2]]
    fz-check: check "check" on-change [fz-progress/data: either face/data [0.9] [0.1]]
    fz-radio: radio "radio" on-change [fz-drop-list/selected: 2]
    fz-radio2: radio "other"
    return
    fz-list: text-list 100x80 data ["one" "two" "three" "four" "five" "six" "seven" "eight"]
        on-change [if face/selected [fz-field/text: copy any [pick face/data face/selected ""]]]
    fz-drop-list: drop-list data ["a" "b" "c"] on-change [fz-text/text: form face/selected]
    fz-drop-down: drop-down "dd" data ["x" "y" "z"] on-enter [fz-field/text: copy/part face/text 20]
        on-change [fz-area/size: either fz-area/size/y > 60 [120x60] [120x80]]
    return
    fz-progress: progress 100x16 data 0.3
    fz-slider: slider 120x23 on-change [fz-progress/data: face/data fz-scroller/data: face/data]
    fz-scroller: scroller 120x20 on-change [fz-slider/data: face/data]
    return
    fz-rich: rich-text 160x60 "rich ^/text" on-down [
        face/data: either empty? any [face/data []] [[1x4 bold 2x3 255.0.0]] [[]]
    ]
    fz-group: group-box 120x60 "group" [fz-inner: check "inner" on-change [fz-button/text: form face/data]]
    fz-tabs: tab-panel 140x80 ["one" [fz-tab-field: field "in tab"] "two" [button "b" on-click [fz-tabs/selected: 1]]]
        on-change [fz-text/text: form face/selected]
    return
    fz-panel: panel 100x60 [fz-panel-base: base 30x30 on-down [face/offset: either face/offset/x = 10 [20x10] [10x10]] text "in panel"]
    fz-calendar: calendar on-change [fz-field/text: form face/data]
    fz-camera: camera 60x60
]
fz-win/actors: make object! [
    on-resize: func [face event] [fz-list/size/y: max 40 min 200 face/size/y - 300]
    on-key: func [face event] [if event/key = #"^-" [fz-field/text: copy "tab"]]
]
fz-first-size: fz-win/size
fz-win/offset: 0x0
view/no-wait fz-win
)";

// Puts the faces back as they started, and the window at its first size.
constexpr const char* faces_reset = R"(
fz-text/visible?: true fz-group/visible?: true
fz-text/text: copy "text" fz-field/text: copy "field" fz-area/text: copy "area^/two"
fz-area/size: 120x60 fz-panel/size: 100x60 fz-panel-base/offset: 10x10
fz-list/data: copy ["one" "two" "three" "four" "five" "six" "seven" "eight"]
fz-rich/text: copy "rich ^/text" fz-rich/data: copy []
fz-button/text: copy "button" fz-drop-down/text: copy "dd"
fz-win/size: fz-first-size
)";

// The GUI console: its launch without the read-eval-print loop, and a line
// being asked whose loop is the harness's own, so that typing edits it and
// Enter ends it with nothing evaluated.
constexpr const char* console_launch = R"(
repeat n 15 [try [gui-console-ctx/launch-step n]]
;-- Closing the console or its menu's Quit would end the process: the
;-- window stays, and quit raises instead.
gui-console-ctx/win/actors/on-close: func [face event] ['continue]
quit: func ["Raises in this harness" /return value] [cause-error 'user 'message ["quit"]]
gui-console-ctx/win/offset: 480x0
gui-console-ctx/win/size: 540x480
fz-term: gui-console-ctx/terminal
fz-console-window: gui-console-ctx/win
fz-term/do-ask-loop: func [/no-wait] []
fz-exit-ask: :fz-term/exit-ask-loop
fz-term/exit-ask-loop: func [/escape] [
    either escape [fz-exit-ask/escape] [fz-exit-ask]
    fz-term/ask?: false
]
fz-ask: does [
    if 300 < length? head fz-term/line [fz-term/ask?: false]
    unless fz-term/ask? [
        if 900 < length? fz-term/lines [fz-term/clean]
        clear system/console/history
        fz-term/ask ">> " none false
        fz-term/ask?: true
    ]
]
fz-ask
)";

constexpr int max_steps = 200;
constexpr int reopen_every = 50;

struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    bool done() const { return at >= end; }
    uint8_t next() { return at < end ? *at++ : 0; }
};

// The input being run and the steps it may still take.
Reader* feed = nullptr;
int steps_left = 0;
int pump_depth = 0;       // the harness's own event loop is running
int releases_tried = 0;   // ways out offered to a loop after the input ended

void inject(Reader& in);
void offer_way_out();

// The manual clock, which also stands for the user while a loop of the
// GUI's own (a menu's tracking, a popup's) waits for input inside an event:
// such a wait gets the input's next step, and once the input has ended,
// Escape, a click away from every window, then the close of a dialog,
// until the loop ends.
struct FeedingClock : wl::ManualClock {
    bool advance_to(int64_t deadline) override {
        ManualClock::advance_to(deadline);
        if (pump_depth == 0) return true;
        if (feed && !feed->done() && steps_left > 0) {
            --steps_left;
            inject(*feed);
        } else {
            offer_way_out();
        }
        return true;
    }
};
FeedingClock the_clock;
wl::Hwnd faces_window = 0, console_window = 0;
int inputs_run = 0;

// Evaluates the text in a try frame with the stacks put back after it; the
// language's errors (and throws that reach here) are ignored.
void run(const char* given) {
    // With ORU_FUZZ_PRINT set, errors that reach here are shown.
    static const bool verbose = std::getenv("ORU_FUZZ_PRINT") != nullptr;
    const std::string wrapped = verbose ? std::string("if error? set/any 'fz-error try [") + given + "\n] [print fz-error]" : given;
    const char* text = wrapped.c_str();
    Cell* base = stack::top;
    CallFrame* frames = stack::frame_top;
    stack::mark_try(stack::word(symbol::make("try")));
    catch_level(throw_code::top_level - 1, [&] {
        Cell* code = stack::push(Cell{type::none, 0, 0, 0});
        lexer::scan(code, reinterpret_cast<const u8*>(text), static_cast<i32>(std::strlen(text)), lexer::Mode{}, nullptr);
        context::bind(*code, context::global, false);
        stack::mark_native(stack::word(0));
        stack::push(Cell{type::none, 0, 0, 0});
        (void)interpreter::eval_block(*code, true);
    });
    stack::frame_top = frames;
    stack::arguments = stack::top = base;
}

// Runs the event loop in a try frame until nothing is queued, then makes
// the pending paints of every top-level.
void pump() {
    Cell* base = stack::top;
    CallFrame* frames = stack::frame_top;
    stack::mark_try(stack::word(symbol::make("try")));
    ++pump_depth;
    catch_level(throw_code::top_level - 1, [&] {
        for (int i = 0; i < 2000 && gui::do_events(true); i++) {
        }
        for (wl::Hwnd top : wl::top_levels())
            if (wl::is_window(top)) wl::paint_pending(top);
    });
    --pump_depth;
    stack::frame_top = frames;
    stack::arguments = stack::top = base;
}

wl::Hwnd global_face_handle(const char* word) {
    const Cell* v = context::global_slot(symbol::make(word));
    return v ? gui::face_handle(*v) : 0;
}

void open_faces() {
    run(faces_layout);
    faces_window = global_face_handle("fz-win");
    pump();
    if (std::getenv("ORU_FUZZ_PRINT")) run("fz-walk: func [f] [prin [f/type f/size f/offset pick [\"shown\" \"-\"] handle? f/state/1 \"| \"] if block? f/pane [foreach c f/pane [fz-walk c]]] fz-walk fz-win print \"\" print [\"screen\" length? system/view/screens/1/pane]");
}

void close_faces() {
    run("unview/only fz-win");
    pump();
    faces_window = 0;
}

// Texts a key may carry: none, ASCII, control characters, Latin, CJK,
// an emoji (a surrogate pair), a combining mark, a stray byte.
const char* const key_texts[] = {
    "",     "a",    "Z",    " ",    "\r",   "\t",   "\x08", "\x1B", "\x01", "\x16", "\x1A", "\x7F",
    "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "e\xCC\x81", "\xFF", "\n", "0", "[",
};
constexpr int key_text_count = sizeof(key_texts) / sizeof(key_texts[0]);

// Keys that editing and lists answer, picked more often than the rest.
const uint8_t common_keys[] = {
    wl::vk::left, wl::vk::right, wl::vk::up,   wl::vk::down,   wl::vk::home,    wl::vk::end,
    wl::vk::prior, wl::vk::next, wl::vk::back, wl::vk::delete_, wl::vk::return_, wl::vk::tab,
    wl::vk::escape, wl::vk::space, 'A',        'C',            'V',            'X',
    'Z',          'Y',          wl::vk::insert, wl::vk::f1,     wl::vk::apps,   wl::vk::oem_2,
};
constexpr int common_key_count = sizeof(common_keys) / sizeof(common_keys[0]);

// The top-level a step aims at: the faces window or another top-level (the
// console, a popup list, a menu).
wl::Hwnd target = 0;

wl::Point point_in(wl::Hwnd top, uint8_t bx, uint8_t by) {
    const wl::Rect r = wl::get_window_rect(top);
    // Mostly inside; one value in 32 each way falls a little outside.
    auto scale = [](int32_t lo, int32_t span, uint8_t b) {
        const int32_t v = (int32_t(b) * (span + 16)) / 256 - 8;
        return lo + v;
    };
    return {scale(r.left, std::max(1, r.width()), bx), scale(r.top, std::max(1, r.height()), by)};
}

void modifier(uint8_t vk, bool down) { wl::headless::key(vk, down); }

// A press, given the focus first when it lands on a top-level other than
// the active one, as a window manager that focuses on click does.
void press_at(int32_t button, wl::Point p) {
    const wl::Hwnd root = wl::get_root(wl::window_from_point(p));
    if (root && root != wl::get_active_window() && !(wl::get_style(root) & wl::ws::popup)) wl::input_focus(root, true);
    wl::input_button(button, true, p, wl::now_ms());
}

// Between the parts of a step the queue is run, unless the step is fed to
// a loop waiting inside an event, which runs it itself.
void between() {
    if (pump_depth == 0) pump();
}

// Queues one step's input.
void inject(Reader& in) {
    const uint8_t op = in.next();
    if (!wl::is_window(target)) target = faces_window;
    switch (op % 13) {
    case 0: {  // move the pointer
        const uint8_t x = in.next(), y = in.next();
        wl::input_pointer(point_in(target, x, y), wl::now_ms());
        break;
    }
    case 1: {  // press or release a button where the pointer is
        const uint8_t b = in.next();
        if (b & 0x80) press_at(1 + b % 3, wl::get_cursor_pos());
        else wl::input_button(1 + b % 3, false, wl::get_cursor_pos(), wl::now_ms());
        break;
    }
    case 2: {  // a click somewhere
        const uint8_t x = in.next(), y = in.next(), b = in.next();
        const wl::Point p = point_in(target, x, y);
        wl::input_pointer(p, wl::now_ms());
        press_at(1 + b % 3, p);
        if (!(b & 0x80)) wl::input_button(1 + b % 3, false, p, wl::now_ms());
        break;
    }
    case 3: {  // a drag: press, moves, release
        const uint8_t x = in.next(), y = in.next(), x2 = in.next(), y2 = in.next();
        const wl::Point p = point_in(target, x, y), q = point_in(target, x2, y2);
        wl::input_pointer(p, wl::now_ms());
        press_at(1, p);
        between();
        for (int i = 1; i <= 4; i++) {
            wl::input_pointer({p.x + (q.x - p.x) * i / 4, p.y + (q.y - p.y) * i / 4}, wl::now_ms());
            between();
        }
        wl::input_button(1, false, q, wl::now_ms());
        break;
    }
    case 4: {  // the wheel
        const uint8_t d = in.next();
        const int32_t delta = (d & 0x40) ? int32_t(int8_t(d << 2)) : ((d & 1) ? wl::wheel_delta : -wl::wheel_delta);
        wl::input_wheel(delta, (d & 0x80) != 0, wl::get_cursor_pos(), wl::now_ms());
        break;
    }
    case 5: {  // a key, down or up, with any text
        const uint8_t k = in.next();
        const uint8_t vk = (k & 0x80) ? in.next() : common_keys[k % common_key_count];
        const uint8_t t = in.next();
        const bool down = (t & 0x80) == 0, repeat = (t & 0x40) != 0;
        wl::input_key(vk, wl::map_virtual_key(vk, 0), false, down, down ? key_texts[t % key_text_count] : "",
                      repeat && down, wl::now_ms());
        break;
    }
    case 6: {  // a key pressed and released, typing its text
        const uint8_t k = in.next(), t = in.next();
        const uint8_t vk = common_keys[k % common_key_count];
        const char* text = (t & 0x80) ? key_texts[t % key_text_count] : nullptr;
        const std::string typed = text ? text : std::string(1, char(wl::key_char(vk, false)));
        wl::input_key(vk, wl::map_virtual_key(vk, 0), false, true, typed[0] ? typed : std::string(), false,
                      wl::now_ms());
        wl::input_key(vk, wl::map_virtual_key(vk, 0), false, false, "", false, wl::now_ms());
        break;
    }
    case 7: {  // a printable character typed
        const uint8_t c = in.next();
        const char ch = char(0x20 + c % 0x5F);
        const int16_t k = wl::vk_key_scan(char16_t(ch));
        const uint8_t vk = k < 0 ? uint8_t('A') : uint8_t(k & 0xFF);
        wl::input_key(vk, wl::map_virtual_key(vk, 0), false, true, std::string(1, ch), false, wl::now_ms());
        wl::input_key(vk, wl::map_virtual_key(vk, 0), false, false, "", false, wl::now_ms());
        break;
    }
    case 8: {  // Shift, Control or Alt down or up
        const uint8_t m = in.next();
        static const uint8_t mods[] = {wl::vk::lshift, wl::vk::lcontrol, wl::vk::lmenu, wl::vk::rmenu};
        modifier(mods[m % 4], (m & 0x80) != 0);
        break;
    }
    case 9: {  // focus in or out
        const uint8_t f = in.next();
        wl::input_focus(target, (f & 1) != 0);
        break;
    }
    case 10: {  // the window manager sizes the window
        const uint8_t w = in.next(), h = in.next();
        const wl::Rect r = wl::get_window_rect(target);
        wl::input_configure(target, {r.left, r.top, r.left + 40 + w * 4, r.top + 40 + h * 3});
        break;
    }
    case 11: {  // the pointer leaves, or the clock moves on
        const uint8_t t = in.next();
        if (t == 0) wl::input_leave();
        else the_clock.advance_ms(int64_t(t) * 4);
        break;
    }
    default: {  // aim at another top-level
        const uint8_t i = in.next();
        const std::vector<wl::Hwnd> tops = wl::top_levels();
        if (!tops.empty()) target = tops[i % tops.size()];
        break;
    }
    }
}

void key_press(uint8_t vk, const char* text) {
    wl::input_key(vk, wl::map_virtual_key(vk, 0), false, true, text, false, wl::now_ms());
    wl::input_key(vk, wl::map_virtual_key(vk, 0), false, false, "", false, wl::now_ms());
}

// A loop inside an event still waits after the input ended: Escape, then a
// click away from every window, then the close of the topmost top-level but
// the console (a dialog the loop belongs to). A loop none of these ends is
// a finding.
void offer_way_out() {
    const int tried = ++releases_tried;
    if (tried > 200) {
        std::fprintf(stderr, "face_events_fuzz: a loop inside an event does not end\n");
        __builtin_trap();
    }
    switch (tried % 3) {
    case 1:
        key_press(wl::vk::escape, "\x1B");
        break;
    case 2:
        wl::input_pointer({1020, 760}, wl::now_ms());
        wl::input_button(1, true, {1020, 760}, wl::now_ms());
        wl::input_button(1, false, {1020, 760}, wl::now_ms());
        break;
    default:
        // The topmost window but the console's: a dialog the loop belongs to.
        if (tried > 30)
            for (wl::Hwnd top : wl::top_levels())
                if (top != console_window && wl::is_window_visible(top)) {
                    wl::input_close(top);
                    break;
                }
        break;
    }
}

// Releases what an input may have left held, lets every timer and double
// click expire, and puts the faces and the console's line back.
void settle() {
    const wl::Point at = wl::get_cursor_pos();
    for (int b = 1; b <= 3; b++) wl::input_button(b, false, at, wl::now_ms());
    for (uint8_t vk : {wl::vk::lshift, wl::vk::lcontrol, wl::vk::lmenu, wl::vk::rmenu})
        if (wl::get_key_state(vk) < 0) modifier(vk, false);
    wl::input_leave();
    if (wl::get_capture()) wl::release_capture();
    pump();
    the_clock.advance_ms(1000);
    pump();
    // A popup or menu still open is closed by Escape where it has the focus.
    for (int i = 0; i < 4 && (wl::get_style(wl::get_root(wl::get_focus())) & wl::ws::popup); i++) {
        key_press(wl::vk::escape, "\x1B");
        pump();
    }
    if (std::getenv("ORU_FUZZ_PRINT")) {
        const wl::Hwnd f = wl::get_focus();
        size_t windows = 0;
        std::vector<wl::Hwnd> todo = wl::top_levels();
        while (!todo.empty()) {
            const wl::Hwnd h = todo.back();
            todo.pop_back();
            ++windows;
            for (wl::Hwnd c : wl::children(h)) todo.push_back(c);
        }
        std::printf("focus %s in \"%s\", %zu windows\n", wl::get_class_name(f).c_str(),
                    wl::get_window_text(wl::get_root(f)).c_str(), windows);
        std::fflush(stdout);
    }
    if (std::getenv("ORU_FUZZ_PRINT"))
        run("print mold/flat reduce [fz-field/text fz-area/text fz-list/selected length? fz-list/data fz-slider/data "
            "fz-scroller/data fz-check/data fz-tabs/selected fz-drop-list/selected fz-drop-down/text fz-calendar/data "
            "head fz-term/line fz-term/ask? fz-win/size]");
    if (++inputs_run % reopen_every == 0 || !wl::is_window(faces_window)) {
        close_faces();
        open_faces();
    } else {
        run(faces_reset);
        pump();
    }
    run("fz-ask");
    pump();
    target = faces_window;
}

void start() {
    // What actors and the library print goes nowhere.
    if (!std::getenv("ORU_FUZZ_PRINT"))
        if (const int null_fd = ::open("/dev/null", O_WRONLY); null_fd >= 0) {
            ::dup2(null_fd, STDOUT_FILENO);
            ::close(null_fd);
        }
    // The console's configuration lives in a folder of its own, removed at
    // exit.
    static char dir[] = "/tmp/oru-face-events-XXXXXX";
    if (mkdtemp(dir)) {
        setenv("XDG_CONFIG_HOME", dir, 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
    }
    wl::init(wl::headless::make(), &the_clock);
    runtime_init();
    interpreter::init();
    boot::define_base();
    root_allocation = false;
    collector::enable(true);
    run("system/view/platform/init none");
    run(console_launch);
    console_window = global_face_handle("fz-console-window");
    open_faces();
    if (std::getenv("ORU_FUZZ_PRINT"))
        for (wl::Hwnd top : wl::top_levels()) {
            const wl::Rect r = wl::get_window_rect(top);
            std::printf("top-level %s \"%s\" %d,%d %dx%d%s\n", wl::get_class_name(top).c_str(),
                        wl::get_window_text(top).c_str(), r.left, r.top, r.width(), r.height(),
                        wl::is_window_visible(top) ? "" : " hidden");
        }
    target = faces_window;
    settle();
}

void run_input(const uint8_t* data, size_t size) {
    Reader in{data, data + size};
    feed = &in;
    steps_left = max_steps;
    releases_tried = 0;
    while (steps_left > 0 && !in.done()) {
        --steps_left;
        inject(in);
        pump();
        run("fz-ask");
        if (const char* v = std::getenv("ORU_FUZZ_PRINT"); v && *v == '2') {
            const wl::Hwnd f = wl::get_focus();
            std::printf("step: focus %s in \"%s\"\n", wl::get_class_name(f).c_str(), wl::get_window_text(wl::get_root(f)).c_str());
            std::fflush(stdout);
            run("print mold head fz-term/line");
        }
    }
    feed = nullptr;
    settle();
}

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return fuzz::library_leak_suppressions; }

// The runtime and the GUI live on one thread with the interpreter's stack.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_interpreter_thread("face_events_fuzz", start, run_input);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_on_interpreter_thread(data, size);
    return 0;
}
