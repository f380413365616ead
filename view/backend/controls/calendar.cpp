// Calendars are not built yet: each operation raises internal/not-done.
#include "view/backend/controls/calendar.h"

#include "runtime/fire.h"

namespace oru::gui::calendar {

void set_date(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
void read_date(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
void set_color(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }

}  // namespace oru::gui::calendar
