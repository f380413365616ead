// Contexts: layout of new contexts, the global context's shared slots for
// case variants, adding and finding words, deep binding (self, unknown
// words, cyclic blocks), writes that add words or run on-change*, function
// contexts whose values live on the data stack, and cloning.
#include "runtime/datatypes/context.h"

#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "runtime/words.h"

#include "support.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using namespace oru;

namespace {

using namespace test;

class Contexts : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_init();  // registers context! and the word types, makes the global context
        // A frame of the test's own; a marker first, so that no frame's
        // arguments start at the data stack's first cell.
        stack::push(unset::value);
        stack::mark_native(stack::word(0));
        stack::push(unset::value);
    }
    void TearDown() override {
        context::set_on_change_hook(nullptr);
        runtime_shutdown();
    }


    static i32 sym(const char* name) { return symbol::make(name); }
    static Cell unbound(const char* name, u32 t = type::word) {
        return cell::make(t, 0, static_cast<u32>(sym(name)), 0xFFFFFFFFu);
    }
    static Cell bound(Node ctx, const char* name) {
        Cell w = unbound(name);
        EXPECT_GE(context::bind_word(ctx, w), 0) << name;
        return w;
    }

    // A block of the given cells (room for more), held on the data stack.
    static Cell block_of(std::initializer_list<Cell> cells, u32 t = type::block) {
        Node n = memory::alloc_cells(16);
        for (const Cell& c : cells) *memory::alloc_tail(n) = c;
        Cell b = cell::make(t, 0, n, 0);
        stack::push(b);
        return b;
    }
    static Cell* at(const Cell& series, i32 i) { return memory::cells_for_write(memory::buffer(cell::node(series))) + i; }

    // An object context holding the named words.
    static Node object_with(std::initializer_list<const char*> names) {
        Node ctx = context::create(0, false, true, 0, context::kind::object);
        for (const char* n : names) context::add_word(ctx, unbound(n));
        return ctx;
    }
    static i32 values_length(Node ctx) {
        return static_cast<i32>(memory::buffer(context::cell_of(ctx)->data2)->length());
    }
};

TEST_F(Contexts, CreateLaysOutTheContextCellAndSelf) {
    Node obj = context::create(0, false, true, 0, context::kind::object);
    const Cell& c = *context::cell_of(obj);
    EXPECT_EQ(cell::type_of(c), type::context);
    EXPECT_EQ(context::kind_of(obj), context::kind::object);
    EXPECT_TRUE(c.header & context::for_object);
    EXPECT_FALSE(context::on_stack_q(obj));
    EXPECT_EQ(cell::type_of(*context::self(obj)), type::unset);
    EXPECT_EQ(context::length(obj), 0);
    ASSERT_NE(context::values(obj), nullptr);

    // A slot count of 0 still makes room: words and values grow in step.
    for (const char* n : {"p", "q", "r", "s", "t", "u"}) context::add_word(obj, unbound(n));
    EXPECT_EQ(context::length(obj), 6);
    EXPECT_EQ(values_length(obj), 6);
    for (i32 i = 0; i < 6; i++) {
        EXPECT_EQ(context::word_of(obj, i).data1, obj);
        EXPECT_EQ(static_cast<i32>(context::word_at(obj, i)->data3), i);
        EXPECT_EQ(cell::type_of(context::values(obj)[i]), type::unset);
    }

    Node fn = context::create(3, true, false, 0, context::kind::function);
    EXPECT_TRUE(context::on_stack_q(fn));
    EXPECT_EQ(context::kind_of(fn), context::kind::function);
    EXPECT_EQ(context::values(fn), nullptr);  // not running
    EXPECT_EQ(context::cell_of(context::global)->header & context::kind_mask, 0u);
}

TEST_F(Contexts, CaseVariantsShareOneGlobalSlotAndKeepTheirSpelling) {
    const Cell lower = word::load("alpha");
    const Cell upper = word::load("ALPHA");
    EXPECT_NE(upper.data2, lower.data2);  // each spelling keeps its own symbol
    EXPECT_EQ(upper.data3, lower.data3);
    EXPECT_EQ(upper.data1, context::global);

    // An exact global word of a variant gets its own entry carrying the
    // shared slot, and a value cell of its own (lengths stay in step).
    const i32 before = context::length(context::global);
    const Cell mixed = context::make_global_word(sym("Alpha"));
    EXPECT_EQ(mixed.data3, lower.data3);
    EXPECT_EQ(context::length(context::global), before + 1);
    EXPECT_EQ(values_length(context::global), context::length(context::global));
    EXPECT_EQ(context::find_word(context::global, sym("Alpha"), false), static_cast<i32>(lower.data3));

    // Every spelling reaches the one value, whichever wrote it.
    context::set_global(sym("Alpha"), cell::integer(7));
    EXPECT_EQ(context::get(upper)->data2, 7u);
    Cell unresolved = unbound("ALPHA");
    unresolved.data1 = context::global;
    context::set(unresolved, cell::integer(8));
    EXPECT_EQ(unresolved.data3, lower.data3);
    EXPECT_EQ(context::global_slot(sym("alpha"))->data2, 8u);

    // The later spelling entering the context first does not split the slot:
    // the first-interned spelling shares it too.
    sym("beta");
    const Cell variant = context::make_global_word(sym("BETA"));
    const Cell first = context::make_global_word(sym("beta"));
    EXPECT_EQ(first.data3, variant.data3);
    EXPECT_EQ(context::find_value(sym("Beta"), context::global), context::global_slot(sym("BETA")));
}

TEST_F(Contexts, AddFindAndStoreIgnoreCase) {
    Node ctx = object_with({"Key"});
    EXPECT_EQ(context::find_word(ctx, sym("key"), false), -1);
    EXPECT_EQ(context::find_word(ctx, sym("KEY"), true), 0);
    EXPECT_EQ(context::add_word(ctx, unbound("kEy")), 0);  // the variant's slot, nothing added
    EXPECT_EQ(context::length(ctx), 1);

    EXPECT_EQ(context::add_with(ctx, unbound("key"), cell::integer(1)), nullptr);
    Cell* added = context::add_with(ctx, unbound("other"), cell::integer(2));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->data2, 2u);
    context::set_or_add(ctx, unbound("KEY"), cell::integer(3));
    context::set_or_add(ctx, unbound("third"), cell::integer(4));
    EXPECT_EQ(context::length(ctx), 3);
    EXPECT_EQ(context::values(ctx)[0].data2, 3u);
    EXPECT_EQ(context::find_value(sym("THIRD"), ctx)->data2, 4u);

    i32 index = -9;
    EXPECT_EQ(context::find_word_in(ctx, sym("fourth"), true, false, &index), -1);
    EXPECT_EQ(index, -9);  // without the add flag nothing is added
    EXPECT_EQ(context::length(ctx), 3);
    EXPECT_EQ(context::find_word_in(ctx, sym("fourth"), true, true, &index), -1);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(values_length(ctx), 4);
    EXPECT_EQ(context::find_word_in(ctx, sym("FOURTH"), true, true, &index), 3);
    EXPECT_EQ(context::length(ctx), 4);

    Cell spec = block_of({unbound("a", type::set_word), cell::integer(1), unbound("b"),
                          unbound("c", type::set_word), unbound("A", type::set_word)});
    Node fresh = object_with({});
    EXPECT_TRUE(context::collect_set_words(fresh, spec));
    EXPECT_EQ(context::length(fresh), 2);  // a and c; A: shares a
    EXPECT_FALSE(context::collect_set_words(fresh, spec));
}

TEST_F(Contexts, BindWalksNestedSeriesAndBindsSelf) {
    Node ctx = object_with({"a", "b", "self"});
    Cell keep_global = word::load("c");
    Cell inner = block_of({unbound("a"), keep_global, unbound("b", type::get_word)});
    Cell paren = block_of({unbound("B", type::lit_word), unbound("a", type::refinement)}, type::paren);
    Cell path = block_of({unbound("a"), unbound("b")}, type::path);
    Cell body = block_of({unbound("a", type::set_word), inner, paren, path, unbound("self"),
                          unbound("self", type::set_word), unbound("a", type::issue)});

    context::bind(body, ctx, true);
    auto slot_in = [&](const Cell& w) { return w.data1 == ctx ? static_cast<i32>(w.data3) : -100; };
    EXPECT_EQ(slot_in(*at(body, 0)), 0);
    EXPECT_EQ(slot_in(*at(inner, 0)), 0);
    EXPECT_EQ(slot_in(*at(inner, 2)), 1);
    EXPECT_EQ(slot_in(*at(paren, 0)), 1);  // found ignoring case
    EXPECT_EQ(slot_in(*at(paren, 1)), 0);
    EXPECT_EQ(slot_in(*at(path, 1)), 1);
    // A word the context lacks keeps its binding; an issue is never bound.
    EXPECT_EQ(at(inner, 1)->data1, keep_global.data1);
    EXPECT_EQ(at(inner, 1)->data3, keep_global.data3);
    EXPECT_EQ(at(body, 6)->data1, 0u);
    // The word! self reads the self cell; the set-word self: is an ordinary word.
    EXPECT_EQ(at(body, 4)->data1, ctx);
    EXPECT_EQ(static_cast<i32>(at(body, 4)->data3), -1);
    EXPECT_EQ(slot_in(*at(body, 5)), 2);
    *context::self(ctx) = cell::make(type::object, ctx, 0, 0);
    EXPECT_EQ(context::get(*at(body, 4)), context::self(ctx));

    // Without the self flag, self is bound like any other word.
    Cell again = block_of({unbound("self")});
    context::bind(again, ctx, false);
    EXPECT_EQ(slot_in(*at(again, 0)), 2);
}

// A long bind lays the context's slots out in a table after its first
// lookups: every word, before and after that point, in nested series and in
// every spelling, must end as a search of the word list binds it, and a
// context holding two spellings of one name as separate words keeps
// the search's choice.
TEST_F(Contexts, LongBindsAgreeWithWordListSearch) {
    struct Case {
        const char* what;
        i32 fields;         // words f0, f1, ... of the context
        bool variant;       // the context also holds F1, a word of its own
    };
    const Case cases[] = {
        {"small context", 3, false},
        {"a word list without index", 12, false},
        {"hashed context", 200, false},
        {"two spellings of one name", 40, true},
    };
    const char* spellings[] = {"f0", "F1", "f1", "f2", "F2", "x", "f7", "F39", "f150", "f199", "missing"};
    const u32 kinds[] = {type::word, type::set_word, type::get_word, type::lit_word, type::refinement};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Node ctx = context::create(0, false, true, 0, context::kind::object);
        for (i32 i = 0; i < c.fields; i++) context::add_word(ctx, unbound(("f" + std::to_string(i)).c_str()));
        if (c.variant) {
            i32 index = -1;
            context::find_word_in(ctx, sym("F1"), false, true, &index);
            ASSERT_EQ(context::length(ctx), c.fields + 1);
        }
        // Words already bound elsewhere keep that binding when ctx lacks them.
        Node other = object_with({"x", "missing"});
        // A body of several hundred words over nested blocks and parens.
        Cell body = block_of({});
        for (i32 round = 0; round < 40; round++) {
            Cell inner = block_of({}, round % 2 ? type::paren : type::block);
            for (const char* s : spellings) {
                for (u32 t : kinds) {
                    Cell w = unbound(s, t);
                    if (std::string(s) == "x" || std::string(s) == "missing") context::bind_word(other, w);
                    *memory::alloc_tail(cell::node(round % 3 ? inner : body)) = w;
                }
            }
            *memory::alloc_tail(cell::node(body)) = inner;
        }
        // The expected binding of each word: one search each, on copies.
        std::vector<Cell> expected;
        std::vector<Cell*> cells;
        auto collect = [&](auto&& self, const Cell& series) -> void {
            const i32 n = static_cast<i32>(memory::buffer(cell::node(series))->length());
            for (i32 i = 0; i < n; i++) {
                Cell* w = at(series, i);
                if (cell::type_of(*w) == type::block || cell::type_of(*w) == type::paren) {
                    self(self, *w);
                    continue;
                }
                Cell e = *w;
                context::bind_word(ctx, e);
                expected.push_back(e);
                cells.push_back(w);
            }
        };
        collect(collect, body);
        ASSERT_GT(cells.size(), 400u);
        context::bind(body, ctx, false);
        for (size_t i = 0; i < cells.size(); i++) {
            SCOPED_TRACE(symbol::get_c_string(static_cast<i32>(expected[i].data2)));
            EXPECT_EQ(cells[i]->data1, expected[i].data1) << "word " << i;
            EXPECT_EQ(cells[i]->data3, expected[i].data3) << "word " << i;
        }
        // The table is cleared after each bind: a second context with other
        // slots for the same names binds by its own.
        Node again = object_with({"f2", "f0"});
        Cell w2 = block_of({});
        for (i32 i = 0; i < 30; i++) *memory::alloc_tail(cell::node(w2)) = unbound(i % 2 ? "f0" : "F2");
        context::bind(w2, again, false);
        for (i32 i = 0; i < 30; i++) {
            EXPECT_EQ(at(w2, i)->data1, again);
            EXPECT_EQ(static_cast<i32>(at(w2, i)->data3), i % 2 ? 1 : 0);
        }
    }
}

TEST_F(Contexts, BindingACyclicBlockEnds) {
    Node ctx = object_with({"x"});
    Cell outer = block_of({unbound("x")});
    Cell inner = block_of({outer, unbound("x")}, type::paren);
    *memory::alloc_tail(cell::node(outer)) = outer;  // outer holds itself
    *memory::alloc_tail(cell::node(outer)) = inner;  // and a paren holding it
    context::bind(outer, ctx, false);
    EXPECT_EQ(at(outer, 0)->data1, ctx);
    EXPECT_EQ(at(inner, 1)->data1, ctx);
    EXPECT_EQ(cycles::depth(), 0);
}

TEST_F(Contexts, WritingAnUnresolvedWordAddsItToAnObject) {
    Node ctx = object_with({});
    Cell w = unbound("fresh");
    w.data1 = ctx;
    Cell* slot = context::set_in(w, cell::integer(5), ctx, false);
    EXPECT_EQ(static_cast<i32>(w.data3), 0);
    EXPECT_EQ(context::length(ctx), 1);
    EXPECT_EQ(slot->data2, 5u);
    EXPECT_TRUE(context::assigned_q(ctx, 0));

    // In a plain context the word is not flagged.
    Node plain = context::create(2, false, false, 0, context::kind::global);
    Cell p = unbound("fresh");
    p.data1 = plain;
    context::set(p, cell::integer(6));
    EXPECT_FALSE(context::assigned_q(plain, 0));

    // An integer store resolves the slot the same way: an exact entry, a case
    // variant's slot, or a new slot.
    Cell n = unbound("FRESH");
    context::set_integer(ctx, n, 9);
    EXPECT_EQ(static_cast<i32>(n.data3), 0);
    EXPECT_EQ(context::values(ctx)[0].data2, 9u);
    Cell m = unbound("count");
    context::set_integer(ctx, m, 10);
    EXPECT_EQ(static_cast<i32>(m.data3), 1);
    EXPECT_EQ(context::length(ctx), 2);
    EXPECT_EQ(cell::type_of(context::values(ctx)[1]), type::integer);
    EXPECT_EQ(context::values(ctx)[1].data2, 10u);
}

struct ChangeCall {
    i32 word;
    Cell old_value, new_value, stored;
};
std::vector<ChangeCall> change_calls;

TEST_F(Contexts, OnChangeRunsAfterTheStoreWhenAsked) {
    Node ctx = object_with({"f"});
    context::values(ctx)[0] = cell::integer(1);
    *context::self(ctx) = cell::make(type::object, ctx, 0, 77);  // 77: a change-handler record
    change_calls.clear();
    context::set_on_change_hook([](Cell* object, Cell* w, Cell* old_value, Cell* new_value) {
        const Node c = object->data1;
        change_calls.push_back({static_cast<i32>(w->data2), *old_value, *new_value, context::values(c)[0]});
    });

    Cell w = bound(ctx, "f");
    Cell* saved = stack::top;
    context::set_in(w, cell::integer(2), ctx, false);
    EXPECT_TRUE(change_calls.empty());
    Cell* slot = context::set(w, cell::integer(3));
    ASSERT_EQ(change_calls.size(), 1u);
    EXPECT_EQ(change_calls[0].word, sym("f"));
    EXPECT_EQ(change_calls[0].old_value.data2, 2u);
    EXPECT_EQ(change_calls[0].new_value.data2, 3u);
    EXPECT_EQ(change_calls[0].stored.data2, 3u);
    EXPECT_EQ(slot, context::values(ctx));
    EXPECT_EQ(stack::top, saved);

    // An object without a record is not notified.
    context::self(ctx)->data3 = 0;
    context::set(w, cell::integer(4));
    EXPECT_EQ(change_calls.size(), 1u);
}

TEST_F(Contexts, FunctionContextsReadTheirValuesFromTheDataStack) {
    Cell spec = block_of({unbound("a"), cell::integer(0), unbound("B", type::get_word), unbound("doc"),
                          unbound("b", type::set_word), unbound("A", type::lit_word), unbound("ref", type::refinement),
                          unbound("c"), unbound("local", type::refinement), unbound("d")});
    cell::set_type(*at(spec, 3), type::string);  // a doc string: skipped
    Node fn = context::make(spec, true, false, context::kind::function);
    ASSERT_EQ(context::length(fn), 6);  // a b ref c local d; A shares a
    EXPECT_TRUE(context::on_stack_q(fn));
    Cell a = bound(fn, "a"), d = bound(fn, "D");
    EXPECT_EQ(static_cast<i32>(d.data3), 5);

    // Not running: no values to read or write.
    EXPECT_EQ(error_of([&] { context::get(a); }), ErrorId::script_not_in_context);
    EXPECT_EQ(error_of([&] { word::get_value(fn, 0); }), ErrorId::script_not_defined);
    EXPECT_EQ(error_of([&] { context::set(a, cell::integer(1)); }), ErrorId::script_not_in_context);
    EXPECT_EQ(error_of([&] { context::set_integer(fn, d, 1); }), ErrorId::script_not_in_context);
    // Names are looked up in the global context instead.
    context::set_global(sym("a"), cell::integer(99));
    EXPECT_EQ(context::find_value(sym("a"), fn)->data2, 99u);

    // A call: the caller opens the frame and pushes the arguments, the
    // function's body points the context at them.
    stack::mark(stack::word(sym("f")), fn);
    Cell* first = stack::top;
    for (i32 i = 0; i < 6; i++) stack::push(cell::integer(10 + i));
    stack::mark_func(stack::word(stack::body_symbol), fn);
    EXPECT_EQ(context::values(fn), first);
    EXPECT_EQ(context::get(a)->data2, 10u);
    EXPECT_EQ(word::push_local(fn, 3)->data2, 13u);
    context::set(d, cell::integer(50));
    EXPECT_EQ(first[5].data2, 50u);
    EXPECT_EQ(context::values(context::global)[context::find_word(context::global, sym("a"), true)].data2, 99u);

    stack::unwind();       // the body frame
    stack::unwind_func();  // the call frame restores "not running"
    EXPECT_EQ(context::values(fn), nullptr);
    EXPECT_EQ(error_of([&] { context::get(a); }), ErrorId::script_not_in_context);
}

TEST_F(Contexts, CloneGivesTheValueItsOwnContext) {
    Node old = object_with({"a", "b"});
    context::values(old)[0] = cell::integer(1);
    Cell* value = stack::push(cell::make(type::object, old, 5, 0));
    Node fresh = context::clone(*value, context::kind::object);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(value->data1, fresh);
    EXPECT_EQ(context::self(fresh)->data1, fresh);
    EXPECT_TRUE(context::cell_of(fresh)->header & context::for_object);
    ASSERT_EQ(context::length(fresh), 2);
    EXPECT_EQ(values_length(fresh), 2);
    for (i32 i = 0; i < 2; i++) {
        EXPECT_EQ(context::word_of(fresh, i).data1, fresh);
        EXPECT_EQ(cell::type_of(context::values(fresh)[i]), type::unset);
    }
    EXPECT_EQ(context::find_word(fresh, sym("B"), true), 1);
    // The two word lists are separate from here on.
    context::add_word(fresh, unbound("c"));
    EXPECT_EQ(context::length(old), 2);
    EXPECT_EQ(context::find_word(old, sym("c"), true), -1);
    EXPECT_EQ(context::values(old)[0].data2, 1u);
}

// Object contexts made from one another share one word list; the one that
// gains a word first takes its own copy, and the others keep theirs as it was.
TEST_F(Contexts, SharedWordListsAreCopiedBeforeTheyGrow) {
    Node a = object_with({"x", "y"});
    stack::push(cell::make(type::word, a, 0, 0xFFFFFFFFu));
    Node b = context::create(2, false, true, a, context::kind::object);
    stack::push(cell::make(type::word, b, 0, 0xFFFFFFFFu));
    Node c = context::create(2, false, true, b, context::kind::object);
    stack::push(cell::make(type::word, c, 0, 0xFFFFFFFFu));
    EXPECT_EQ(context::word_list(a), context::word_list(b));
    EXPECT_EQ(context::word_list(b), context::word_list(c));
    // Words read through any sharer are bound to that sharer.
    EXPECT_EQ(context::word_of(c, 1).data1, c);
    EXPECT_EQ(context::word_of(c, 1).data2, static_cast<u32>(sym("y")));

    const Node shared = context::word_list(a);
    EXPECT_EQ(context::add_word(b, unbound("z")), 2);
    EXPECT_NE(context::word_list(b), shared);
    for (Node other : {a, c}) {
        EXPECT_EQ(context::word_list(other), shared);
        EXPECT_EQ(context::length(other), 2);
        EXPECT_EQ(context::find_word(other, sym("z"), true), -1);
    }
    EXPECT_EQ(context::find_word(b, sym("Z"), true), 2);
    EXPECT_EQ(context::values(b)[2].header, unset::value.header);
    // The copy is b's own: a second word goes in place.
    const Node own = context::word_list(b);
    context::add_word(b, unbound("w"));
    EXPECT_EQ(context::word_list(b), own);
    // The list outlives the context that made it.
    stack::top[-3] = unset::value;
    collector::recycle();
    EXPECT_EQ(context::word_list(c), shared);
    EXPECT_EQ(context::word_of(c, 0).data2, static_cast<u32>(sym("x")));
    EXPECT_EQ(context::find_word(c, sym("y"), true), 1);

    // A function context made from another keeps a copy of its own at once.
    Node f = context::make(block_of({unbound("p"), unbound("q")}), true, false, context::kind::function);
    Node g = context::create(2, true, false, f, context::kind::function);
    EXPECT_NE(context::word_list(f), context::word_list(g));
}

// The assigned flags are per context, below and past the first 32 fields,
// and a copy starts with its source's.
TEST_F(Contexts, AssignedFlagsBelongToEachContext) {
    std::vector<std::string> names;
    for (int i = 0; i < 70; i++) names.push_back("f" + std::to_string(i));
    Node a = context::create(0, false, true, 0, context::kind::object);
    stack::push(cell::make(type::word, a, 0, 0xFFFFFFFFu));
    for (const std::string& n : names) context::add_word(a, unbound(n.c_str()));
    context::set_assigned(a, 3);
    context::set_assigned(a, 65);
    Node b = context::create(70, false, true, a, context::kind::object);
    stack::push(cell::make(type::word, b, 0, 0xFFFFFFFFu));
    context::set_assigned(b, 40);
    context::clear_assigned(a);
    context::set_assigned(a, 0);
    std::vector<i32> in_a, in_b;
    for (i32 i = 0; i < 70; i++) {
        if (context::assigned_q(a, i)) in_a.push_back(i);
        if (context::assigned_q(b, i)) in_b.push_back(i);
    }
    EXPECT_EQ(in_a, (std::vector<i32>{0}));
    EXPECT_EQ(in_b, (std::vector<i32>{3, 40, 65}));
    // Growing past the room made so far keeps the bits already set.
    for (int i = 70; i < 300; i++) context::add_word(b, unbound(("f" + std::to_string(i)).c_str()));
    context::set_assigned(b, 299);
    EXPECT_TRUE(context::assigned_q(b, 65));
    EXPECT_TRUE(context::assigned_q(b, 299));
    EXPECT_FALSE(context::assigned_q(b, 298));
    EXPECT_FALSE(context::assigned_q(a, 65));
}

// One spec block gives one layout while its set-words stay the same; a
// collection keeps the layout, and a sharer outlives the context that made
// the list.
TEST_F(Contexts, LayoutsOfOneSpecBlock) {
    const Cell spec = block_of({unbound("a", type::set_word), cell::integer(1), unbound("B", type::set_word),
                                unbound("b", type::set_word), cell::integer(2)});
    auto made = [&] {
        const Node layout = context::layout_for_spec(spec, 0);
        const Node ctx = context::create(context::length(layout), false, true, layout, context::kind::object);
        stack::push(cell::make(type::word, ctx, 0, 0xFFFFFFFFu));
        return ctx;
    };
    Node first = made();
    EXPECT_EQ(context::length(first), 2);
    EXPECT_EQ(context::word_of(first, 1).data2, static_cast<u32>(sym("B")));
    stack::top[-1] = unset::value;  // the first context is dropped
    Node second = made();
    collector::recycle();
    Node third = made();
    EXPECT_EQ(context::word_list(third), context::word_list(second));
    EXPECT_EQ(context::length(third), 2);
    EXPECT_EQ(context::find_word(third, sym("b"), true), 1);

    // A new set-word in the block gives a new layout; the old objects keep theirs.
    *at(spec, 2) = unbound("c", type::set_word);
    Node fourth = made();
    EXPECT_NE(context::word_list(fourth), context::word_list(third));
    EXPECT_EQ(context::length(fourth), 3);
    EXPECT_EQ(context::length(third), 2);
    EXPECT_EQ(context::find_word(third, sym("c"), true), -1);
    EXPECT_EQ(context::word_of(fourth, 1).data2, static_cast<u32>(sym("c")));
}

}  // namespace
