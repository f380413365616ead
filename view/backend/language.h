// The language side of the backend's events: the event! getters over the
// shared event, the call of `system/view/awake`, send-event's way into the
// message queue, and the one-message pass that `wait` runs.
#pragma once

#include "runtime/cell.h"
#include "view/backend/events.h"

namespace oru::gui {

// Installs the getters, the awake call, send-event's OS side, wait's loop
// pass and the face hooks of the loop. Safe to call again.
void install_language_side();

// The backend window that a message is about, or 0 (none): its own window
// when that carries a face, else its parent when that does; else the window
// of ours under the message's pointer position, or the nearest ancestor or
// owner of it that carries a face.
wl::Hwnd get_event_window(const wl::Msg&);

// Calls `system/view/awake` with the shared event (no /with, no face)
// inside a frame that stops every error and unwinding; true when it
// answered `stop`. Nothing is called while `system/view/awake` is not a
// function, nor when the stacks lack room for a call.
bool call_awake(SharedEvent&);

// Notes the library's own event dispatch (awake, capture-events and the
// global event functions), once the library has run and before any
// script: drawing_observable compares against it.
void note_library_dispatch();

// False only when a `drawing` event of the face would reach nothing but
// the library's own dispatch and no actor or function would see it, so
// that a paint may leave it out. True when anything could see it, when
// nothing was noted, and always under ORU_EVAL_GENERAL=1. Reads, never
// allocates.
bool drawing_observable(const Cell& face);

// Turns a made event into a message for its face's window: posted when
// queued, else run through the input pre-dispatch at once. False when the
// event has no face with a window or a type that no message stands for.
bool send_event_os(const Cell& event, bool queued);

// Gestures: WM_GESTURE's lParam is a handle to one of these, recorded by
// the port (or a test) that makes the message.
struct GestureInfo {
    wl::Point location;  // on the screen
    uint64_t arguments = 0;
};
wl::LParam record_gesture(const GestureInfo&);
bool gesture_info(wl::LParam, GestureInfo&);
// The zoom argument of the previous gesture message; -1 at a gesture's start and end.
extern int64_t previous_zoom;

// Hooks of the controls, null until those are built: the item under a
// point of a list window (index from 0, -1 none), and the track position
// of a window's own scroll bar or of a scroll-bar control. Without them a
// press picks no item and a scroll position reads 0.
extern int32_t (*list_item_at)(wl::Hwnd, wl::Point screen);
extern int32_t (*scroll_track_position)(wl::Hwnd, bool vertical);

}  // namespace oru::gui
