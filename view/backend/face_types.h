// The face types the backend tells apart, read from a face's `type` word.
//
// One list gives the kinds and their words; the words' canonical symbols
// are interned once per symbol table and compared by id after that.
#pragma once

#include "runtime/cell.h"

namespace oru::gui {

// ORDER FACE TYPES: the kinds and the words of their `type` field.
#define ORU_FACE_TYPES(X)                                                                                       \
    X(screen, "screen") X(window, "window") X(panel, "panel") X(group_box, "group-box")                         \
    X(tab_panel, "tab-panel") X(base, "base") X(text, "text") X(field, "field") X(area, "area")                  \
    X(rich_text, "rich-text") X(button, "button") X(toggle, "toggle") X(check, "check") X(radio, "radio")       \
    X(text_list, "text-list") X(drop_list, "drop-list") X(drop_down, "drop-down") X(progress, "progress")       \
    X(slider, "slider") X(scroller, "scroller") X(camera, "camera") X(calendar, "calendar")

enum class Kind : uint8_t {
    other,  // a word of no kind above, or no word at all
#define ORU_FACE_KIND(name, word) name,
    ORU_FACE_TYPES(ORU_FACE_KIND)
#undef ORU_FACE_KIND
};

// The kind of a face object (other for anything else).
Kind kind_of(const Cell& face);
// The kind a type word's symbol stands for.
Kind kind_of_symbol(i32 symbol);
// The word of a kind.
const char* kind_word(Kind);

}  // namespace oru::gui
