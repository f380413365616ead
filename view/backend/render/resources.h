// Drawing resources: text formats made from font! and para! values, text
// layouts of strings, and the UTF-8 that Pango is given.
//
// A text format is a Pango font description with the paragraph settings a
// layout takes from it (alignment, wrapping, tab stops, line spacing). The
// format of a font! is made once and kept in the font's `state/2` as a
// handle! of the "native-object" resource kind, so that the collector
// releases it with the font; every other format belongs to its caller.
// Formats are reference counted: a draw pass holds its own reference to the
// one it draws with. Making a format may allocate (the font's state block):
// callers keep their cells on the data stack.
#pragma once

#include "runtime/cell.h"
#include "view/backend/utils.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

namespace oru::gui::render {

// Paragraph flags of base and rich-text faces.
namespace para_flag {
enum : uint32_t { centre = 0x1, right = 0x2, middle = 0x4, bottom = 0x8, wrap = 0x10 };
}

struct TextFormat : NativeObject {
    PangoFontDescription* font = nullptr;
    double size = 0;          // pixels (points x 96 / 72)
    uint32_t para = 0;        // para_flag bits
    double tab = 0;           // incremental tab stop in pixels; 0: four times the size
    double line_spacing = 0;  // uniform line spacing in pixels; 0: the font's own
    // The tab stops made for `tabs_step`, kept for the next layout.
    PangoTabArray* tabs = nullptr;
    double tabs_step = 0;

protected:
    ~TextFormat() override;
};

// A reference to a native object that releases it when it goes.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : p_(adopted) {}  // takes over a reference
    Ref(const Ref& o) : p_(o.p_) {
        if (p_) p_->add_ref();
    }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { release(p_); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// The text format of a font! (an object): the one kept in its state/2, else
// one made now and kept there (a state that is no block becomes a block of
// three none values first). Its size is the font's `size` when that is an
// integer above 0, else system/view/fonts/size, else 9 points; its family the
// font's `name` (its first 31 characters) when a string, else
// system/view/fonts/system, else fontconfig's "sans-serif"; `style` words
// `bold` and `italic` give the weight and the slant. Anything that is no
// object gives a new format of the default font. A new reference.
Ref<TextFormat> get_text_format(const Cell& font);

// Releases the references that fonts of runtimes now ended held (their
// resource slots were forgotten, not released): at a runtime's start.
void release_formats_of_ended_runtimes();

// The para flags of a para! object (`align` center/right, `v-align`
// middle/bottom, `wrap?`); 0 for anything that is no object.
uint32_t para_flags(const Cell& para);
void set_text_format_para(TextFormat&, uint32_t flags);
// An integer! or float! becomes the incremental tab stop; anything else
// changes nothing.
void set_tab_size(TextFormat&, const Cell& value);
// Uniform line spacing: the value (an integer! or float!) or, without one,
// the font's natural line height, never below that height. Another value
// changes nothing.
void set_line_spacing(TextFormat&, const Cell* value);

// A string's characters from its head as UTF-8, each U+0000, lone surrogate
// or value beyond U+10FFFF as U+FFFD (Pango would cut the text at the first
// and warn about the others). A pair of surrogates gives its character.
std::string utf8_of(const Cell& string);

// A laid-out text, owned: the layout and the offset of its top-left corner
// in its box (the alignment of a box that does not wrap, middle and bottom).
struct TextLayout {
    PangoLayout* layout = nullptr;
    double dx = 0, dy = 0;

    TextLayout() = default;
    TextLayout(const TextLayout&) = delete;
    TextLayout(TextLayout&& o) noexcept : layout(o.layout), dx(o.dx), dy(o.dy) { o.layout = nullptr; }
    ~TextLayout() {
        if (layout) g_object_unref(layout);
    }
};
// Lays the text out in the format in a box of width x height (0: unbounded);
// a wrapping format breaks lines at width + 0.5. With a Cairo context the
// layout is made for its current matrix and font options (as it will be
// drawn), else for the device's context as it stands. `para` flags given
// take the place of the format's.
TextLayout create_text_layout(TextFormat&, const std::string& utf8, double width, double height,
                              cairo_t* cr, const uint32_t* para = nullptr);

}  // namespace oru::gui::render
