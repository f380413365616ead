// The GUI layer's side of the clipboard: the window layer's port behind
// io/clipboard.h's hooks, and the edits' paste length. Edits copy, cut and
// paste through clipboard::write_text and clipboard::read_text.
#pragma once

#include <cstdint>

namespace oru::gui {

// Installs the io hooks and the control hook; safe to call again.
void install_clipboard();

// The UTF-16 units a paste would insert; -1 when the clipboard holds no text.
int64_t clipboard_text_length();

}  // namespace oru::gui
