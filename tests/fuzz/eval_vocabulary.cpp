// The program fuzzer's vocabulary (eval_vocabulary.h): the callables, operators
// and typesets of the global context, read once after start-up.
#include "eval_vocabulary.h"

#include "runtime/actions.h"
#include "interpreter/natives.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/word.h"
#include "runtime/registry.h"

#include <cstdio>

using namespace oru;

namespace oru::eval_grammar {

// Reads the global context once into three lists the grammar draws from: callables, operator names
// and typeset names. collect_vocabulary first takes each native and action by its slot, and only
// while the global word of that name still holds it. It then walks every global word, adding the
// other callables and recording each op and typeset name. add_callable drops names on never_called
// and names already present, so the first entry of a name wins. read_spec fills each callable's
// arguments and refinements from its spec block.
std::vector<Callable> callables;
std::vector<std::string> operators;
std::vector<std::string> typeset_words;

namespace {

#include "eval_fuzz_lists.h"  // never_called, varying_callables

// A linear scan of a list of C strings, compared by text.
bool listed(const std::string& name, const auto& list) {
    for (const char* n : list)
        if (name == n) return true;
    return false;
}

std::string spelling_of(const Cell& word) { return symbol::get_c_string(word::symbol_of(word)); }

// The typeset of a type block: datatype! words add their type, typeset!
// words their members.
Cell types_of(const Cell& block) {
    Cell ts = typeset::make();
    const i32 end = series::abs_length_q(block);
    // Indices are absolute: the scan starts at the block's head and runs to its absolute length,
    // so items before the head are never read.
    for (i32 i = cell::head_index(block); i < end; i++) {
        const Cell item = *block::rs_abs_at(block, i);
        if (cell::type_of(item) != type::word) continue;
        // A word with no global value adds nothing, and neither does one whose value is not a
        // datatype! or a typeset!.
        const Cell* v = context::global_slot(word::symbol_of(item));
        if (!v) continue;
        if (cell::type_of(*v) == type::datatype) typeset::set_bit(ts, v->data1);
        if (cell::type_of(*v) == type::typeset) {
            // A typeset word's members are merged by or-ing its three data words into the result.
            ts.data1 |= v->data1;
            ts.data2 |= v->data2;
            ts.data3 |= v->data3;
        }
    }
    return ts;
}

// Reads a spec block: arguments, then each refinement with its arguments.
void read_spec(Node spec, Callable& c) {
    if (!spec) return;
    const Cell blk = cell::make(type::block, 0, spec);
    const i32 end = series::abs_length_q(blk);
    // Points at the list now being filled: the callable's own arguments, then, after each
    // refinement, that refinement's arguments.
    std::vector<Param>* params = &c.params;
    for (i32 i = 0; i < end; i++) {
        const Cell item = *block::rs_abs_at(blk, i);
        switch (cell::type_of(item)) {
        case type::word:
        case type::lit_word:
        case type::get_word: {
            Param p;
            p.fetch = cell::type_of(item) == type::word      ? Param::evaluated
                      : cell::type_of(item) == type::lit_word ? Param::literal
                                                              : Param::got;
            params->push_back(p);
            break;
        }
        case type::refinement: {
            const std::string name = spelling_of(item);
            // /local or /extern ends the read, so no later entry of the spec is recorded.
            if (name == "local" || name == "extern") return;
            c.refinements.push_back(Refinement{name, {}});
            params = &c.refinements.back().params;
            break;
        }
        case type::block:
            // A type block applies to the argument read just before it; one with no argument
            // before it in the current list is ignored.
            if (!params->empty()) {
                params->back().types = types_of(item);
                params->back().typed = true;
            }
            break;
        case type::set_word:
            return;  // return: and what follows describe the result
        default:
            break;
        }
    }
}


void add_callable(const std::string& name, const Cell& v) {
    if (listed(name, never_called)) return;
    // Names are unique: a native or action already taken by its slot is not added again by the
    // global walk.
    for (const Callable& c : callables)
        if (c.name == name) return;
    Callable c;
    c.name = name;
    c.kind = cell::type_of(v);
    c.varying = listed(name, varying_callables);
    // Natives, actions and ops keep their spec's node in word 2; functions
    // and routines too.
    read_spec(v.data2, c);
    callables.push_back(std::move(c));
}

}  // namespace

// The natives by slot (the native table's words) and the actions by slot,
// then every other callable value and every typeset of the global context.
void collect_vocabulary() {
    for (i32 slot = 1; slot <= natives::count; slot++) {
        const char* name = natives::name_of(slot);
        const Cell* v = name ? context::global_slot(symbol::make(name)) : nullptr;
        // The slot check skips a word whose value is some other native, or one that has been
        // redefined; such a word is left to the global walk.
        if (v && cell::type_of(*v) == type::native && native::slot_of(*v) == slot) add_callable(name, *v);
    }
#define ORU_FUZZ_ACTION(n, member, spelling, fn)                                                           \
    if (const Cell* v = context::global_slot(symbol::make(spelling));                                      \
        v && cell::type_of(*v) == type::action && native::slot_of(*v) == static_cast<i32>(n))              \
        add_callable(spelling, *v);
    // ORU_ACTIONS expands the macro once per action, with its slot number and spelling.
    ORU_ACTIONS(ORU_FUZZ_ACTION)
#undef ORU_FUZZ_ACTION
    const Node g = context::global;
    for (i32 i = 0, n = context::length(g); i < n; i++) {
        const Cell v = context::values(g)[i];
        const std::string name = spelling_of(*context::word_at(g, i));
        switch (cell::type_of(v)) {
        case type::op:
            // Operators are kept by name alone; their specs are not read.
            operators.push_back(name);
            break;
        case type::native:
        case type::action:
        case type::function:
        case type::routine:
            add_callable(name, v);
            break;
        case type::typeset:
            typeset_words.push_back(name);
            break;
        default:
            break;
        }
    }
}

void print_vocabulary() {
    for (const Callable& c : callables) {
        // One line per callable: its type's name, its own name and its argument count, then each
        // refinement, then a mark if its answer varies between runs.
        std::fprintf(stderr, "%s %s %zu", registry::datatypes[c.kind].name, c.name.c_str(), c.params.size());
        for (const Refinement& r : c.refinements) std::fprintf(stderr, " /%s", r.name.c_str());
        std::fprintf(stderr, "%s\n", c.varying ? " (varying)" : "");
    }
    for (const std::string& op : operators) std::fprintf(stderr, "op! %s\n", op.c_str());
}

}  // namespace oru::eval_grammar
