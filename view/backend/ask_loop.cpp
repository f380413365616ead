// The GUI console's ask loop and its caret's blink time: the parts of the
// console that speak to the window layer. The ask loop runs its own message
// loop rather than a blocking `do-events`, so that only `exit-ask-loop`
// ends it (or its face losing its window), it leaves the loop depth and the
// pending exits of the blocking loops as it found them, and a quit meant for
// an outer loop (a script's window closed while the prompt waits) is posted
// again once the ask has returned.
#include "view/backend/ask_loop.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/stack.h"
#include "view/backend/dpi.h"
#include "view/backend/draw/pass.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::ask_loop {

namespace {

Machine set_result(const Cell& v) {
    stack::set_last(v);
    return Machine{.integer = 0};
}

}  // namespace

// --- Caret blink time -----------------------------------------------------------

Machine get_caret_blink_time(const Machine*, i32) {
    i32 ms = 500;
    if (wl::running()) {
        // The desktop publishes a full cycle; the caret changes twice in one.
        const int32_t cycle = wl::port().cursor_blink_time();
        if (cycle < 0) ms = -1;
        else if (cycle > 0) ms = cycle / 2;
    }
    return set_result(cell::integer(ms));
}

// --- Scrolling the output ----------------------------------------------------

Machine scroll_console(const Machine*, i32) {
    const Cell face = stack::arguments[0];
    const Cell shift = stack::arguments[1], from = stack::arguments[2], to = stack::arguments[3];
    const Cell edge = stack::arguments[4];
    const wl::Hwnd h = wl::running() ? face::handle_of(face) : 0;
    if (!h || !wl::is_window(h) || cell::type_of(shift) != type::integer || cell::type_of(from) != type::integer ||
        cell::type_of(to) != type::integer || cell::type_of(edge) != type::integer)
        return set_result(logic::make(false));
    const int32_t saved = enter_dpi_scope(h);
    const double scale = dpi_state().scale;
    leave_dpi_scope(saved);
    const double dy = double(i32(shift.data2)) * scale;
    const double top = double(i32(from.data2)) * scale, bottom = double(i32(to.data2)) * scale;
    const double rows = double(std::max<i32>(0, i32(edge.data2))) * scale;
    const wl::Rect client = wl::get_client_rect(h);
    // Pixels move by whole rows only, and the bands start and end on one:
    // a band at a fraction of a row would share its edge row with a line
    // outside it. A move of the whole height or more leaves nothing to keep.
    std::vector<wl::Rect> spoiled;
    if (dy != std::floor(dy) || top != std::floor(top) || bottom != std::floor(bottom) || rows != std::floor(rows) ||
        top < 0 || bottom < top || top > client.height() || std::fabs(dy) >= client.height() ||
        (dy != 0 && !wl::scroll_window(h, -int32_t(dy), &spoiled)))
        return set_result(logic::make(false));
    const auto paint = [&](const wl::Rect& r) {
        if (r.empty() || !wl::is_window(h)) return;
        wl::invalidate_rect(h, &r, false);
        wl::paint_pending(h);
    };
    // The band with what the move uncovered; then the edge rows the pixels
    // came from (the far end of the move), together with what a window over
    // the face (the caret) spoiled there; then what it spoiled elsewhere,
    // each a paint of its own.
    const wl::Rect band{0, int32_t(top), client.width(), std::min(int32_t(bottom), client.height())};
    wl::Rect far{};
    if (dy > 0 && rows > 0) far = {0, 0, client.width(), std::min(int32_t(rows), client.height())};
    if (dy < 0 && rows > 0) far = {0, std::max(0, client.height() - int32_t(rows)), client.width(), client.height()};
    std::vector<wl::Rect> alone;
    for (const wl::Rect& r : spoiled) {
        if (!far.empty() && r.top >= far.top && r.bottom <= far.bottom)
            far = {0, far.top, client.width(), far.bottom};
        else
            alone.push_back(r);
    }
    // The band and the edge rows far from it in one paint, where they do
    // not touch; else one after the other.
    if (band.empty() || far.empty() || !wl::intersect(band, {far.left, far.top - 1, far.right, far.bottom + 1}).empty() ||
        !wl::is_window(h) || !wl::paint_split(h, band, far)) {
        paint(band);
        paint(far);
    }
    for (const wl::Rect& r : alone) paint(r);
    return set_result(logic::make(true));
}

Machine paint_band(const Machine*, i32) {
    const wl::Hwnd h = wl::running() ? face::handle_of(stack::arguments[0]) : 0;
    wl::Rect area, second;
    if (!h || !draw::drawing_area(h, area, &second)) return set_result(none::value);
    const int32_t saved = enter_dpi_scope(h);
    const double scale = dpi_state().scale;
    leave_dpi_scope(saved);
    const auto rows = [&](const wl::Rect& r) {
        return pair::make(int32_t(std::floor(r.top / scale)), int32_t(std::ceil(r.bottom / scale)));
    };
    if (second.empty()) return set_result(rows(area));
    // Two parts: a block of the two pairs.
    Cell* const mark = stack::top;
    Cell* b = stack::push(none::value);
    block::make_at(*b, 2);
    block::rs_append(*b, rows(area));
    block::rs_append(*b, rows(second));
    const Cell result = *b;
    stack::top = mark;
    return set_result(result);
}

Machine ink_reach(const Machine*, i32) {
    const wl::Hwnd h = wl::running() ? face::handle_of(stack::arguments[0]) : 0;
    if (!h || !wl::is_window(h)) return set_result(none::value);
    draw::track_ink(h);
    int32_t up = 0, down = 0;
    if (!draw::ink_reach_of(h, up, down)) return set_result(none::value);
    return set_result(pair::make(up, down));
}

// --- Ask loop -----------------------------------------------------------------

namespace {

int depth = 0;           // ask loops running
int exit_requested = 0;  // the depth whose loop must end, 0 none

// True while the face has a live window.
bool has_window(const Cell& face) {
    const wl::Hwnd h = face::handle_of(face);
    return h && wl::is_window(h);
}

}  // namespace

int ask_depth() { return depth; }

Machine ask_event_loop(const Machine*, i32) {
    if (!wl::running()) return set_result(logic::make(false));
    InputState& s = input_state();
    // The face stays in the argument slot, where the collector sees it.
    Cell* face = &stack::arguments[0];
    // This loop touches neither the loop depth nor the pending exits of
    // the blocking loops: windows destroyed meanwhile count as they would.
    struct Level {
        InputState& s;
        int64_t override_saved;
        explicit Level(InputState& st) : s(st), override_saved(st.modifier_override) {
            s.modifier_override = -1;
            ++depth;
        }
        ~Level() {
            if (exit_requested >= depth) exit_requested = 0;
            --depth;
            s.modifier_override = override_saved;
        }
    } level(s);
    const int mine = depth;
    bool ended = false, foreign_quit = false;
    wl::Msg m;
    for (;;) {
        if (exit_requested == mine) {
            exit_requested = 0;
            ended = true;
            break;
        }
        if (!has_window(*face)) break;
        const int32_t r = wl::get_message(m);
        if (r < 0) break;  // nothing can come any more
        if (r == 0) {
            // A quit for a loop outside the ask: kept until the ask returns.
            foreign_quit = true;
            continue;
        }
        if (pre_dispatch(m) >= 1) {
            wl::Msg* previous = s.current;
            s.current = &m;
            struct Restore {
                InputState& s;
                wl::Msg* previous;
                ~Restore() { s.current = previous; }
            } restore{s, previous};
            wl::translate_message(m);
            wl::dispatch_message(m);
        }
    }
    if (foreign_quit) wl::post_quit_message(0);
    return set_result(logic::make(ended));
}

Machine end_ask_loop(const Machine*, i32) {
    if (depth == 0) return set_result(logic::make(false));
    exit_requested = depth;
    return set_result(logic::make(true));
}

}  // namespace oru::gui::ask_loop
