// The render device and the render records of drawn windows.
//
// Drawing is Cairo's, in memory, and every text is Pango's. The device is
// one record made on first use: our own Pango font map over fontconfig's
// current configuration, one Pango context in the locale's language, and
// the font options of the two kinds of targets. It needs neither the window
// layer nor the backend's start-up, so drawing into an image works with no
// display.
//
// A window that has been drawn into keeps a RenderRecord in its render slot
// (WindowData::render): the 64-entry cache of solid colour patterns, the
// backdrops of rich text and the read-back copy of its pixels. The window
// layer releases the record with the window. Everything here runs on the
// GUI thread.
#pragma once

#include "view/backend/utils.h"
#include "view/backend/wl/wl.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <vector>

namespace oru::gui::render {

struct Device {
    PangoFontMap* font_map = nullptr;
    PangoContext* context = nullptr;
    PangoLanguage* language = nullptr;
};
// The device, made at the first call.
Device& device();

// The font options of a target: images and layered windows are drawn with
// gray antialiasing; other windows with the desktop's Xft settings (gray
// antialiasing where it publishes none). A new object the caller destroys.
cairo_font_options_t* font_options(bool window);

// A colour word (R in the lowest byte, then G, B, transparency in the top
// byte, 0 = opaque) as the four channels Cairo takes.
struct Rgba {
    double r, g, b, a;
};
Rgba to_rgba(uint32_t colour);

// A styled range of rich text whose background is filled behind it.
struct Backdrop {
    int32_t start = 0, length = 0;
    uint32_t colour = 0;
};

struct RenderRecord {
    SmallMap brushes;                      // colour word -> cairo_pattern_t*, one reference each
    std::vector<Backdrop> backdrops;       // filled by the rich-text layout
    cairo_surface_t* read_back = nullptr;  // a copy of the window's pixels, client size
    int32_t width = 0, height = 0;         // the client size last told, pixels

    RenderRecord() = default;
    RenderRecord(const RenderRecord&) = delete;
    RenderRecord& operator=(const RenderRecord&) = delete;
    // Releases the cached patterns and the copy.
    ~RenderRecord();
};

// A solid pattern of the colour word: the record's cached one (the first 64
// colours a record sees are cached), or a new one. A new reference either
// way, which the caller destroys. The record may be null (nothing cached).
cairo_pattern_t* solid_pattern(RenderRecord*, uint32_t colour);

// The window's record, made on first use; null for a stale handle.
RenderRecord* get_render_record(wl::Hwnd);
// Releases the window's record (its view is destroyed); nothing without one.
void free_render_record(wl::Hwnd);
// The window's client area is now width x height pixels: the record
// follows it. A side Cairo cannot hold (above 32767) prints "resizing
// failed" and leaves the record without a copy.
void render_resized(wl::Hwnd, int32_t width, int32_t height);
// A copy of what the window shows now: its client area cut from its
// top-level's buffer into the record's read-back surface (remade when the
// size changed), flushed and owned by the record. Null without a record,
// without a buffer, or with an empty client area.
cairo_surface_t* read_back(wl::Hwnd);

// Installs the release of render slots into the window layer.
void install();

}  // namespace oru::gui::render
