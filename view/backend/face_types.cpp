// Face kinds from their type words.
#include "view/backend/face_types.h"

#include "runtime/datatypes/object.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/memory.h"
#include "view/backend/utils.h"

namespace oru::gui {

namespace {

// Index 0 holds the empty word for Kind::other, so each kind's enum value indexes its own word, as
// long as this list follows ORU_FACE_TYPES.
constexpr const char* words[] = {
    "",
#define ORU_FACE_WORD(name, word) word,
    ORU_FACE_TYPES(ORU_FACE_WORD)
#undef ORU_FACE_WORD
};
constexpr int count = sizeof words / sizeof words[0];

// Canonical symbols of the words, made again under a new memory manager.
i32 symbols[count] = {};
u32 made_in = ~0u;

void intern() {
    // The symbols are made again only when memory::generation has changed since the last fill.
    if (made_in == memory::generation) return;
    for (int i = 1; i < count; i++) symbols[i] = symbol::canonical(symbol::make_nocase(words[i]));
    made_in = memory::generation;
}

}  // namespace

Kind kind_of_symbol(i32 sym) {
    if (sym <= 0) return Kind::other;
    intern();
    // Both sides are canonical symbols, so a type word in any case finds its kind.
    const i32 c = symbol::canonical(sym);
    for (int i = 1; i < count; i++)
        if (symbols[i] == c) return Kind(i);
    return Kind::other;
}

Kind kind_of(const Cell& face) {
    // A non-object, or an object too small to hold a `type` field, has no kind.
    if (cell::type_of(face) != type::object || object::get_size(face) <= face_field::type) return Kind::other;
    const Cell t = *object::field_value(object::context_of(face), face_field::type);
    if (!word::any_word_type_q(cell::type_of(t))) return Kind::other;
    return kind_of_symbol(word::symbol_of(t));
}

// Kind::other gives the empty word at index 0.
const char* kind_word(Kind k) { return words[int(k)]; }

}  // namespace oru::gui
