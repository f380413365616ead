// The GUI console's C++ side above the window layer: the two print hooks
// that send everything the language and the runtime print to the console's
// terminal, and the choice of front end at start-up. Its ask loop and caret
// blink time speak to the window layer and live with it
// (view/backend/ask_loop.h).
#pragma once

#include "runtime/cell.h"
#include "runtime/datatypes/routine.h"

namespace oru::gui_console {

// Routine entries (plain: arguments in stack::arguments).
// add-gui-print: registers the value hook and the text hook (once).
routine::Machine add_gui_print(const routine::Machine* a, i32 n);

// The hooks (system level): the value hook gets the string printed by
// print/prin; the text hook gets raw UTF-8 (length < 0: up to the NUL).
void oru_print_gui(const Cell* value, bool new_line);
void rs_print_gui(const char* text, int length, bool new_line);

// Removes both hooks (tests that start the runtime again in one process).
void remove_gui_print();

// The front end: true when the program should open the GUI console. The
// arguments are the program's own (argv without the program); stdin_fd is
// the descriptor whose kind decides (a pipe, socket or regular file means
// the terminal console). `display_ok` is asked last, only when the rest
// allows the GUI.
enum class FrontEnd { terminal, gui, gui_required };
FrontEnd choose_front_end(int argc, const char* const* argv, int stdin_fd);

}  // namespace oru::gui_console
