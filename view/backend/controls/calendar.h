// Calendars: the shown date and the background colour.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::calendar {

void set_date(wl::Hwnd, const Cell& date);
// The control's date into the face's `data` as a date!.
void read_date(wl::Hwnd, const Cell& face);
// A tuple's colour, or the panel colour for none; other values change nothing.
void set_color(wl::Hwnd, const Cell& color);

}  // namespace oru::gui::calendar
