// Calendars: a month grid of the SysMonthCal32 class behind calendar faces.
//
// The control starts on today, selected. A click on a day or a key
// (arrows: a day or a week, Page Up/Down: a month, Home/End: the month's
// first and last day) selects a date and tells the parent with WM_NOTIFY
// (code nm::mcn_selchange); the arrows of the title change the month shown
// and tell nothing, nor does `set_date`. Dates are kept within the years
// 1601 to 9999. Month and weekday names and the first day of the week come
// from the locale (LC_TIME).
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

namespace oru::gui::calendar {

struct Date {
    int32_t year = 0, month = 0, day = 0;
    bool operator==(const Date&) const = default;
};

// The class's window procedure.
wl::LResult window_proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);

// A date! shown and selected, its year clamped to 1601..9999 (a day past
// the month's end, as 29 February moved to a common year, becomes its
// last); other values change nothing.
void set_date(wl::Hwnd, const Cell& date);
// The control's date into the face's `data` as a date!.
void read_date(wl::Hwnd, const Cell& face);
// A tuple's colour, or the panel colour for none; other values change nothing.
void set_color(wl::Hwnd, const Cell& color);

// The selected date and the month shown (day 1).
Date selection(wl::Hwnd);
Date shown_month(wl::Hwnd);
// Where a date's cell lies in the client area when its month is shown
// (empty otherwise), for tests and hit testing alike.
wl::Rect day_rect(wl::Hwnd, const Date&);
// The title's month arrows: previous and next.
wl::Rect arrow_rect(wl::Hwnd, bool next);
// The first day of the week by the locale: 0 Sunday .. 6 Saturday.
int32_t first_weekday();

// The parent's answer to the selection notification: the face's `data`
// read back, then a `change` event (installed by the backend's start-up).
void install();
void uninstall();

}  // namespace oru::gui::calendar
