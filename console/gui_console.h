// The GUI console's C++ side: the two print hooks that send everything the
// language and the runtime print to the console's terminal, the caret's
// blink time from the desktop, the ask loop's message loop, and the choice
// of front end at start-up.
//
// The ask loop runs its own message loop instead of a blocking `do-events`:
// it ends only when `exit-ask-loop` asked it to (or the console's window is
// gone), it leaves the loop-depth and pending-exit counters of the blocking
// loops as it found them, and a quit meant for an outer loop (a script's
// window closed while the prompt waits) is posted again once the ask has
// returned.
#pragma once

#include "runtime/cell.h"
#include "runtime/datatypes/routine.h"

namespace oru::gui_console {

// Routine entries (plain: arguments in stack::arguments).
// add-gui-print: registers the value hook and the text hook (once).
routine::Machine add_gui_print(const routine::Machine* a, i32 n);
// get-caret-blink-time: half the desktop's blink cycle in ms, -1 when the
// desktop turned blinking off, 500 when it says nothing.
routine::Machine get_caret_blink_time(const routine::Machine* a, i32 n);
// ask-event-loop face: runs messages until exit-ask-loop ends this level,
// the face loses its window, or no message can come any more; true when
// exit-ask-loop ended it.
routine::Machine ask_event_loop(const routine::Machine* a, i32 n);
// end-ask-loop: asks the innermost ask loop to end after the message being
// handled; false when no ask loop runs.
routine::Machine end_ask_loop(const routine::Machine* a, i32 n);

// The hooks (system level): the value hook gets the string printed by
// print/prin; the text hook gets raw UTF-8 (length < 0: up to the NUL).
void oru_print_gui(const Cell* value, bool new_line);
void rs_print_gui(const char* text, int length, bool new_line);

// Removes both hooks (tests that start the runtime again in one process).
void remove_gui_print();

// Ask loops running now.
int ask_depth();

// The front end: true when the program should open the GUI console. The
// arguments are the program's own (argv without the program); stdin_fd is
// the descriptor whose kind decides (a pipe, socket or regular file means
// the terminal console). `display_ok` is asked last, only when the rest
// allows the GUI.
enum class FrontEnd { terminal, gui, gui_required };
FrontEnd choose_front_end(int argc, const char* const* argv, int stdin_fd);

}  // namespace oru::gui_console
