// Edits of field and area faces: the hint, tab stops, the text limit, the
// selection in face terms, the password mark and an area's scroll bars.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

#include <string>

namespace oru::gui::edit {

void set_hint(wl::Hwnd, const std::string& text);
// One stop of 16 dialog units, then the face's `tabs` option.
void set_tab_stops(wl::Hwnd, const Cell& face);
// The face's `selected` (a pair! of 1-based inclusive positions) as the
// edit's selection; anything else selects nothing.
void set_selection(wl::Hwnd, const Cell& face);
int32_t text_limit(wl::Hwnd);
// Raises the limit so that `extra` more characters fit beside the text.
void ensure_text_limit(wl::Hwnd, int32_t extra);
// Shows the scroll bars an area's text needs.
void update_scrollbars(wl::Hwnd, const Cell& face);
void set_password(wl::Hwnd, bool hidden);

}  // namespace oru::gui::edit
