// The calendar control: a record per window (selection, month shown,
// colour) kept here by handle until WM_NCDESTROY; a title with the month's
// name and two arrows, a row of weekday names and six weeks of days.
#include "view/backend/controls/calendar.h"

#include "runtime/datatypes/date.h"
#include "view/backend/controls/text.h"
#include "view/backend/events.h"
#include "view/backend/face_access.h"
#include "view/backend/init.h"
#include "view/backend/window_proc.h"

#include <cairo.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

namespace oru::gui::calendar {

namespace {

constexpr int32_t first_year = 1601, last_year = 9999;

struct Record {
    Date selected, shown;  // shown: day 1 of the month on screen
    int32_t back = -1;     // 0xRRGGBB; -1 the panel colour
};
std::unordered_map<wl::Hwnd, std::unique_ptr<Record>> records;

Date today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

Date clamped(Date d) {
    d.year = std::clamp(d.year, first_year, last_year);
    d.month = std::clamp(d.month, 1, 12);
    d.day = std::clamp(d.day, 1, date::days_in_month(d.year, d.month));
    return d;
}

int64_t day_number(const Date& d) { return date::days_from_civil(d.year, d.month, d.day); }
Date from_day_number(int64_t n) {
    Date d;
    date::civil_from_days(n, &d.year, &d.month, &d.day);
    return d;
}
// 0 Sunday .. 6 Saturday; day 0 (1 March of year 0) was a Wednesday.
int32_t weekday(const Date& d) { return int32_t(((day_number(d) + 3) % 7 + 7) % 7); }

// A date n months on, its day kept within the month; the date itself when
// that leaves the years shown.
Date add_months(Date d, int32_t n) {
    const int32_t m = d.year * 12 + (d.month - 1) + n;
    if (m / 12 < first_year || m / 12 > last_year) return d;
    d.year = m / 12, d.month = m % 12 + 1;
    return clamped(d);
}

// A date the user moved to, kept between the first and the last day shown
// (clamping the year alone would jump from 1601 to the end of that year).
Date within_range(const Date& d) {
    const Date first{first_year, 1, 1}, last{last_year, 12, 31};
    if (d.year < first_year) return first;
    if (d.year > last_year) return last;
    return clamped(d);
}

Record& record(wl::Hwnd h) {
    auto& r = records[h];
    if (!r) {
        r = std::make_unique<Record>();
        r->selected = clamped(today());
        r->shown = {r->selected.year, r->selected.month, 1};
    }
    return *r;
}

// The LC_TIME locale of the environment, without touching the process's own.
locale_t time_locale() {
    static locale_t l = [] {
        locale_t made = newlocale(LC_TIME_MASK, "", nullptr);
        return made ? made : newlocale(LC_TIME_MASK, "C", nullptr);
    }();
    return l;
}
std::string month_name(int32_t month) { return nl_langinfo_l(nl_item(MON_1 + month - 1), time_locale()); }
// The first `n` characters of a UTF-8 text (all of a shorter one).
std::string first_chars(const std::string& s, size_t n) {
    size_t at = 0;
    for (size_t count = 0; at < s.size() && count < n; count++) {
        at++;
        while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) at++;
    }
    return s.substr(0, at);
}

std::string weekday_name(int32_t wd) { return nl_langinfo_l(nl_item(ABDAY_1 + wd), time_locale()); }

// The grid's geometry for the client size and the font's line.
struct Geometry {
    int32_t title, header, top;  // heights, and where the weeks start
    double cell_w, cell_h;
};
Geometry geometry(wl::Hwnd h) {
    const wl::Rect c = wl::get_client_rect(h);
    const auto* counted = reinterpret_cast<wl::Counted*>(wl::send_message(h, wl::wm::getfont));
    const Font* font = counted ? static_cast<const Font*>(static_cast<const NativeObject*>(counted)) : nullptr;
    const int32_t line = text::line_height(font);
    Geometry g;
    g.title = line + line / 2;
    g.header = line + 2;
    g.top = g.title + g.header;
    g.cell_w = c.width() / 7.0;
    g.cell_h = std::max(1.0, (c.height() - g.top) / 6.0);
    return g;
}

// The first date of the grid: the week day the locale starts with, on or
// before the first of the month.
Date grid_start(const Date& shown) {
    const int32_t back = (weekday(shown) - first_weekday() + 7) % 7;
    return from_day_number(day_number(shown) - back);
}

const Font* font_of(wl::Hwnd h) {
    const auto* counted = reinterpret_cast<wl::Counted*>(wl::send_message(h, wl::wm::getfont));
    return counted ? static_cast<const Font*>(static_cast<const NativeObject*>(counted)) : nullptr;
}

void rgb(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}
void fill(cairo_t* cr, const wl::Rect& r, uint32_t c) {
    rgb(cr, c);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
}

void paint(wl::Hwnd h, cairo_t* cr) {
    const Record& r = record(h);
    const wl::WindowData* d = wl::window_data(h);
    const bool dark = d && d->dark;
    const uint32_t text_rgb = dark ? 0xFFFFFF : 0x000000, grey = dark ? 0x7A7A7A : 0x8C8C8C,
                   accent = dark ? 0x3B9BEA : 0x0078D7;
    const uint32_t panel = dark ? 0x202020 : 0xF0F0F0;
    const wl::Rect c = wl::get_client_rect(h);
    fill(cr, c, r.back >= 0 ? uint32_t(r.back) : panel);
    const Font* font = font_of(h);
    const Geometry g = geometry(h);
    using namespace text::dt;
    // The title: the month and year between the arrows.
    rgb(cr, text_rgb);
    wl::Rect title{0, 0, c.width(), g.title};
    text::draw(cr, month_name(r.shown.month) + " " + std::to_string(r.shown.year), title,
               center | vcenter | single_line | no_prefix | end_ellipsis, font);
    for (bool next : {false, true}) {
        const wl::Rect a = arrow_rect(h, next);
        const double cx = (a.left + a.right) / 2.0, cy = (a.top + a.bottom) / 2.0, s = a.height() / 5.0;
        cairo_move_to(cr, cx + (next ? -s / 2 : s / 2), cy - s);
        cairo_line_to(cr, cx + (next ? s / 2 : -s / 2), cy);
        cairo_line_to(cr, cx + (next ? -s / 2 : s / 2), cy + s);
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
    }
    // The weekday names, from the locale's first day; where one of them is
    // wider than its column (a narrow calendar), all are cut to the same
    // number of characters, so that neighbours never run together.
    std::string names[7];
    for (int32_t col = 0; col < 7; col++) names[col] = weekday_name((first_weekday() + col) % 7);
    const int32_t room = std::max(1, int32_t(g.cell_w) - std::max(2, int32_t(g.cell_w / 8)));
    for (size_t keep = 3; keep >= 1; keep--) {
        bool fit = true;
        for (const std::string& name : names) fit = fit && text::tabbed_extent(first_chars(name, keep), font).x <= room;
        if (fit || keep == 1) {
            for (std::string& name : names) name = first_chars(name, keep);
            break;
        }
    }
    for (int32_t col = 0; col < 7; col++) {
        wl::Rect cell{int32_t(col * g.cell_w), g.title, int32_t((col + 1) * g.cell_w), g.top - 2};
        text::draw(cr, names[col], cell, center | vcenter | single_line | no_prefix, font);
    }
    rgb(cr, grey);
    cairo_rectangle(cr, 2, g.top - 1.5, c.width() - 4, 1);
    cairo_fill(cr);
    // Six weeks: days of the months around greyed, the selection filled,
    // today outlined.
    const int64_t start = day_number(grid_start(r.shown)), now = day_number(today()), sel = day_number(r.selected);
    const bool focused = wl::get_focus() == h;
    for (int32_t i = 0; i < 42; i++) {
        const Date day = from_day_number(start + i);
        const wl::Rect cell{int32_t((i % 7) * g.cell_w), g.top + int32_t((i / 7) * g.cell_h),
                            int32_t((i % 7 + 1) * g.cell_w), g.top + int32_t((i / 7 + 1) * g.cell_h)};
        const bool in_month = day.month == r.shown.month;
        if (start + i == sel) {
            fill(cr, {cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1}, focused ? accent : grey);
        }
        if (start + i == now) {
            rgb(cr, accent);
            cairo_set_line_width(cr, 1);
            cairo_rectangle(cr, cell.left + 1.5, cell.top + 1.5, cell.width() - 3, cell.height() - 3);
            cairo_stroke(cr);
        }
        rgb(cr, start + i == sel ? 0xFFFFFF : in_month ? text_rgb : grey);
        wl::Rect t = cell;
        text::draw(cr, std::to_string(day.day), t, center | vcenter | single_line | no_prefix, font);
    }
}

void notify_parent(wl::Hwnd h) {
    NotifyHeader hdr{h, 0, nm::mcn_selchange};
    wl::send_message(wl::get_parent(h), wl::wm::notify, 0, wl::LParam(&hdr));
}

// Selects a date (clamped) by the user's doing: shown, and the parent told
// when it differs from the old one.
void choose(wl::Hwnd h, Date d) {
    Record& r = record(h);
    d = within_range(d);
    const bool changed = !(d == r.selected);
    r.selected = d;
    r.shown = {d.year, d.month, 1};
    wl::invalidate_rect(h, nullptr, true);
    if (changed) notify_parent(h);
}

void click(wl::Hwnd h, wl::Point p) {
    Record& r = record(h);
    for (bool next : {false, true})
        if (arrow_rect(h, next).contains(p)) {
            r.shown = add_months(r.shown, next ? 1 : -1);
            r.shown.day = 1;
            wl::invalidate_rect(h, nullptr, true);
            return;
        }
    const Geometry g = geometry(h);
    if (p.y < g.top) return;
    const int32_t col = std::clamp(int32_t(p.x / g.cell_w), 0, 6), row = std::clamp(int32_t((p.y - g.top) / g.cell_h), 0, 5);
    choose(h, from_day_number(day_number(grid_start(r.shown)) + row * 7 + col));
}

bool key(wl::Hwnd h, uint32_t vk) {
    const Date s = record(h).selected;
    switch (vk) {
    case wl::vk::left: choose(h, from_day_number(day_number(s) - 1)); return true;
    case wl::vk::right: choose(h, from_day_number(day_number(s) + 1)); return true;
    case wl::vk::up: choose(h, from_day_number(day_number(s) - 7)); return true;
    case wl::vk::down: choose(h, from_day_number(day_number(s) + 7)); return true;
    case wl::vk::prior: choose(h, add_months(s, -1)); return true;
    case wl::vk::next: choose(h, add_months(s, 1)); return true;
    case wl::vk::home: choose(h, {s.year, s.month, 1}); return true;
    case wl::vk::end: choose(h, {s.year, s.month, date::days_in_month(s.year, s.month)}); return true;
    default: return false;
    }
}

}  // namespace

int32_t first_weekday() {
    // glibc gives the first day as a position (1-based) in a week that
    // starts on the day of a reference date.
    const char* first = nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, time_locale());
    const auto reference = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(nl_langinfo_l(_NL_TIME_WEEK_1STDAY, time_locale())));
    const int32_t position = first ? int32_t(static_cast<unsigned char>(first[0])) : 1;
    Date ref{int32_t(reference / 10000), int32_t(reference / 100 % 100), int32_t(reference % 100)};
    if (ref.month < 1 || ref.month > 12 || ref.day < 1 || ref.day > 31) ref = {1997, 11, 30};  // a Sunday
    return (weekday(ref) + std::clamp(position, 1, 7) - 1) % 7;
}

wl::LResult window_proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    switch (m) {
    case wl::wm::create: record(h); break;
    case wl::wm::ncdestroy: records.erase(h); break;
    case wl::wm::paint: {
        wl::PaintStruct ps;
        if (cairo_t* cr = wl::begin_paint(h, ps)) {
            cairo_save(cr);
            paint(h, cr);
            cairo_restore(cr);
        }
        if (wl::is_window(h)) wl::end_paint(h, ps);
        return 0;
    }
    case wl::wm::erasebkgnd: return 1;
    case wl::wm::setfocus:
    case wl::wm::killfocus: wl::invalidate_rect(h, nullptr, false); break;
    case wl::wm::lbuttondown:
    case wl::wm::lbuttondblclk:
        if (wl::get_focus() != h) wl::set_focus(h);
        if (!wl::is_window(h)) return 0;
        click(h, {int16_t(lp & 0xFFFF), int16_t((lp >> 16) & 0xFFFF)});
        return 0;
    case wl::wm::keydown:
        if (key(h, uint32_t(wp))) return 0;
        break;
    case wl::wm::getdlgcode: return wl::dlgc::want_arrows;
    default: break;
    }
    return wl::def_window_proc(h, m, wp, lp);
}

void set_date(wl::Hwnd h, const Cell& d) {
    if (!wl::is_window(h) || cell::type_of(d) != type::date) return;
    const u32 packed = d.data1;
    Record& r = record(h);
    r.selected = clamped({date::year_of(packed), date::month_of(packed), date::day_of(packed)});
    r.shown = {r.selected.year, r.selected.month, 1};
    wl::invalidate_rect(h, nullptr, true);
}

void read_date(wl::Hwnd h, const Cell& face) {
    if (!wl::is_window(h)) return;
    const Date s = record(h).selected;
    if (Cell* data = face::field(face, face::data)) *data = date::make(s.year, s.month, s.day, 0, 0, 0, false);
}

void set_color(wl::Hwnd h, const Cell& color) {
    if (!wl::is_window(h)) return;
    const u32 t = cell::type_of(color);
    if (t != type::tuple && t != type::none) return;
    Record& r = record(h);
    if (t == type::none) {
        r.back = -1;
    } else {
        const uint32_t bgr = color.data1 & 0xFFFFFF;
        r.back = int32_t((bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16));
    }
    wl::invalidate_rect(h, nullptr, true);
}

Date selection(wl::Hwnd h) { return wl::is_window(h) ? record(h).selected : Date{}; }
Date shown_month(wl::Hwnd h) { return wl::is_window(h) ? record(h).shown : Date{}; }

wl::Rect day_rect(wl::Hwnd h, const Date& d) {
    const Record& r = record(h);
    const int64_t i = day_number(d) - day_number(grid_start(r.shown));
    if (i < 0 || i >= 42) return {};
    const Geometry g = geometry(h);
    return {int32_t((i % 7) * g.cell_w), g.top + int32_t((i / 7) * g.cell_h), int32_t((i % 7 + 1) * g.cell_w),
            g.top + int32_t((i / 7 + 1) * g.cell_h)};
}

wl::Rect arrow_rect(wl::Hwnd h, bool next) {
    const Geometry g = geometry(h);
    const int32_t w = wl::get_client_rect(h).width();
    return next ? wl::Rect{w - g.title, 0, w, g.title} : wl::Rect{0, 0, g.title, g.title};
}

namespace {
void changed(wl::Hwnd, const NotifyHeader& hdr) {
    const Cell* f = face::of_window(hdr.from);
    if (!f) return;
    read_date(hdr.from, *f);
    wl::Msg rec = fallback_message();
    rec.hwnd = hdr.from;
    make_event(rec, 0, evt::change);
}
}  // namespace

void install() { proc_hooks.calendar_changed = changed; }
void uninstall() { proc_hooks.calendar_changed = nullptr; }

}  // namespace oru::gui::calendar
