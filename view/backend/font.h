// Fonts and paragraph styles of faces on native windows.
//
// A `font!` object's native fonts live in its `state`: a block of three
// values, each none or a handle! of the font class that keeps a Font in
// the external-resource table under the "font" kind: [the font scaled to
// the current DPI, the text format of the drawing code, the font at 96
// DPI]. The collector releases a Font once no handle reaches it; windows
// that were given it (WM_SETFONT) hold references of their own. A font's
// `parent` lists the faces that use it, each once.
//
// A `para!` becomes style bits of the face's window, which depend on the
// face's kind (the table in font.cpp).
//
// Every operation here may allocate: faces and fonts passed in are copied
// to the data stack first, so callers may pass cells from any buffer.
#pragma once

#include "runtime/cell.h"
#include "view/backend/face_types.h"
#include "view/backend/init.h"
#include "view/backend/wl/wl.h"

namespace oru::gui {

// Positions of the font! fields (name .. parent) and the para! fields.
namespace font_slot {
enum : i32 { name = 0, size, style, angle, color, anti_alias, shadow, state, parent };
}
namespace para_slot {
enum : i32 { origin = 0, padding, scroll, align, v_align, wrap, parent };
}
// Positions in a font's state block.
namespace font_state {
enum : i32 { scaled = 0, text_format = 1, unscaled = 2 };
}

// Only font! objects (with every field up to `parent`) make fonts; for any
// other value the answer is null (the default font stands in).
//
// Makes the font's native font at the current DPI (scaled) or at 96 DPI and
// keeps it in the font's state (a scaled one makes the 96-DPI one first);
// the face (when an object) joins the font's `parent`. The font made, owned
// by its handle (add a reference to keep it).
Font* make_font(const Cell& face, const Cell& font, bool scaled);
// The scaled font of a font! object, made when missing (the face joins its
// `parent`); null when the value is no object.
Font* get_font(const Cell& face, const Cell& font);
// A font! object's scaled font when it has one (none is made), or null.
Font* scaled_font(const Cell& font);
// The Font a handle! of the state holds, or null.
Font* font_of_handle(const Cell& handle);
// Gives the window the face's font (its scaled one), or the default font.
void set_font(wl::Hwnd, const Cell& face);
// Releases every native font in the font's state and sets the state none.
void free_font(const Cell& font);
// A field of a font changed (its position): the name, size, style, angle
// and antialiasing make the native fonts again; others change nothing.
void update_font(const Cell& font, i32 field);
// The face's font made again at the current DPI and given to its window
// (a group box's frame too); nothing for a face without a font object.
void remake_face_font(wl::Hwnd);

// The size of a text as the face would show it, in face units: laid out
// in the face's font (or the default font) with tabs every 8 characters,
// within the client width for base, rich-text, window and panel faces that
// have a window, with no width limit for the others.
void text_size(const Cell& face, const Cell& text, double& width, double& height);

// Paragraph style bits of a kind of face; 0 when para is no object.
uint32_t get_para_flags(Kind, const Cell& para);
// Style bits that para flags may change on a window of the kind.
uint32_t para_mask(Kind);
// Applies a face's para to its window's style in place and marks `para`
// changed (bit 18) for the next update.
void update_para(const Cell& face, i32 field);
// The base-face text alignment of para flags.
constexpr uint32_t para_center = 0x1, para_right = 0x2, para_middle = 0x4, para_bottom = 0x8, para_wrap = 0x10;

}  // namespace oru::gui
