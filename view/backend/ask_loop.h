// The GUI console's ask loop and the caret's blink time, as routines of the
// console's context (plain entries: arguments in stack::arguments).
#pragma once

#include "runtime/cell.h"
#include "runtime/datatypes/routine.h"

namespace oru::gui::ask_loop {

using routine::Machine;

// get-caret-blink-time: half the desktop's blink cycle in ms, -1 when the
// desktop turned blinking off, 500 when it says nothing.
Machine get_caret_blink_time(const Machine* a, i32 n);
// ask-event-loop face: runs messages until exit-ask-loop ends this level,
// the face loses its window, or no message can come any more; true when
// exit-ask-loop ended it.
Machine ask_event_loop(const Machine* a, i32 n);
// end-ask-loop: asks the innermost ask loop to end after the message being
// handled; false when no ask loop runs.
Machine end_ask_loop(const Machine* a, i32 n);

// scroll-console face shift from to edge: moves the face's pixels up by
// `shift` (down when it is negative; 0 moves nothing) and paints the rows
// from `from` to `to`, then `edge` rows at the end the pixels moved away
// from (the top after a move up), with whatever else the top-level has
// pending, and what a window over the face spoiled (all in face units, from
// the top of the face); false, with nothing done, when the pixels cannot
// move so (see wl::scroll_window), the move is the face's height or more,
// or the numbers are no whole number of pixels at the face's scale.
Machine scroll_console(const Machine* a, i32 n);
// paint-band face: the rows the face's running `drawing` event paints, as
// a pair top x bottom in face units (whole rows around them); none when no
// such event runs.
Machine paint_band(const Machine* a, i32 n);

// ink-reach face: how far (in face units) the text the face's window shows
// reaches above and below its own rows, as a pair up x down (see
// draw::ink_reach_of); none while that is not known. Tracking starts with
// the first call; the reach is known from the window's next whole paint.
Machine ink_reach(const Machine* a, i32 n);

// Ask loops running now.
int ask_depth();

}  // namespace oru::gui::ask_loop
