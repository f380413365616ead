// Start-up from the boot image: the library comes decoded, never lexed.
#include "boot/boot.h"
#include "codecs/lexer.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/memory.h"
#include "support.h"
#include "runtime/stack.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/series.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace oru;

namespace {

TEST(BootImage, StartUpLexesNothing) {
    // A second start-up in the process must not lex either. The one text
    // start-up loads is the version string, which becomes a tuple.
    for (int round = 0; round < 2; round++) {
        runtime_init();
        const u64 before = lexer::scan_count;
        boot::define_base();
        EXPECT_EQ(lexer::scan_count, before + 1) << "round " << round;
        // Nothing left by the first start-up makes the second's bodies early.
        EXPECT_GT(function::deferred_count(), 100) << "round " << round;
        runtime_shutdown();
    }
}

TEST(BootImage, StartsAgainAfterTheArgumentsAreFreed) {
    // The process's arguments live in tracked heap blocks, which a runtime
    // shutdown frees with the rest: a start-up after it (a bench or a test
    // starting the runtime again) must not read them.
    const char* args[] = {"oru", "script.oru", "x"};
    runtime.argc = 3;
    runtime.argv = static_cast<char**>(heap::allocate(sizeof(char*) * 4));
    for (int i = 0; i < 3; i++) {
        runtime.argv[i] = static_cast<char*>(heap::allocate(std::strlen(args[i]) + 1));
        std::strcpy(runtime.argv[i], args[i]);
    }
    runtime.argv[3] = nullptr;
    for (int round = 0; round < 2; round++) {
        runtime_init();
        boot::define_base();
        runtime_shutdown();
        EXPECT_EQ(runtime.argc, 0) << "round " << round;
        EXPECT_EQ(runtime.argv, nullptr) << "round " << round;
    }
}

TEST(BootImage, LibraryBodiesAreMadeOnFirstUse) {
    // The library's functions keep their bodies' sources until first used;
    // the body then made is a block of its own, its local words bound to
    // the function's context. Making the rest leaves none deferred.
    runtime_init();
    boot::define_base();
    const i32 deferred = function::deferred_count();
    EXPECT_GT(deferred, 100);
    const Cell fn = *context::global_slot(symbol::make("collect"));
    ASSERT_EQ(cell::type_of(fn), type::function);
    ASSERT_TRUE(function::deferred_q(fn));
    const Cell body = function::body_of(fn);
    EXPECT_FALSE(function::deferred_q(fn));
    EXPECT_EQ(function::deferred_count(), deferred - 1);
    ASSERT_EQ(cell::type_of(body), type::block);
    // keep: func [...] [...] opens the body; keep is a local.
    const Cell first = memory::read_cells(cell::node(body))[0];
    EXPECT_EQ(cell::type_of(first), type::set_word);
    EXPECT_EQ(first.data1, function::context_of(fn));
    function::make_deferred_bodies();
    EXPECT_EQ(function::deferred_count(), 0);
    runtime_shutdown();
}

TEST(BootImageDeathTest, AChangedDeferredSourceEndsTheProcessInTheCheckingMode) {
    // The checking mode stands guard over what deferral rests on: a source
    // changed after its function was made is reported, never copied as it
    // is now.
    EXPECT_EXIT(
        {
            runtime_init();
            boot::define_base();
            function::check_deferred_sources(true);
            function::defer_bodies = true;
            Cell* spec = stack::push();
            block::make_at(*spec, 1);
            Cell* body = stack::push();
            block::make_at(*body, 2);
            word::make_in_from_name("print", *body);
            function::make_func(*spec, *body);
            memory::write_cell(cell::node(*body), 0, cell::integer(1));
            function::check_deferred_sources_now();
            std::exit(0);
        },
        ::testing::ExitedWithCode(254), "changed the source of a function body");
}

TEST(BootImage, AWriteToAKeptSourceMakesTheDeferredBodiesFirst) {
    // A block the library keeps may hold the source of a function it made:
    // a script writing to it (or to a block inside it) before the first
    // call must not change what the function runs, as a copy made at once
    // would not have changed.
    test::start_language();
    Cell* const base = stack::top;
    function::defer_bodies = true;
    EXPECT_EQ(test::run_text(base, "kept: [f: func [] [1 + 1] g: func [] [first [[a]]]] do kept 0"), "0");
    function::defer_bodies = false;
    function::guard_deferred_sources();
    EXPECT_TRUE(function::deferred_q(*context::global_slot(symbol::make("f"))));
    EXPECT_EQ(test::run_text(base, "append kept/4 [+ 5] f"), "2");
    EXPECT_EQ(test::run_text(base, "mold body-of :f"), "\"[1 + 1]\"");
    EXPECT_EQ(function::deferred_count(), 0);
    EXPECT_EQ(test::run_text(base, "g"), "[a]");
    // A write deep inside a source: the innermost block of h's.
    function::defer_bodies = true;
    EXPECT_EQ(test::run_text(base, "kept: [h: func [] [first [[a]]]] do kept 0"), "0");
    function::defer_bodies = false;
    function::guard_deferred_sources();
    EXPECT_EQ(function::deferred_count(), 1);
    EXPECT_EQ(test::run_text(base, "append kept/4/2/1 'b h"), "[a]");
    runtime_shutdown();
}

// True when series n and every series in it are watched (a node met
// before is not walked again).
bool watched_deeply(Node n, std::vector<Node>& met) {
    if (std::find(met.begin(), met.end(), n) != met.end()) return true;
    met.push_back(n);
    if (!memory::watched_q(n)) return false;
    const SeriesBuffer* b = memory::buffer(n);
    if (b->unit() != sizeof(Cell)) return true;
    for (i32 i = 0; i < static_cast<i32>(b->length()); i++) {
        const Cell c = memory::read_cells(n)[i];
        if (series::series_q(cell::type_of(c)) && !watched_deeply(cell::node(c), met)) return false;
    }
    return true;
}

TEST(BootImage, EveryDeferredLibrarySourceIsWatchedOnceStartUpEnds) {
    // The library's rebinding watches the sources it reads and the guard
    // the rest: every source a script might reach is watched to its last
    // nested series, strings included, for the library's global functions
    // and those in the fields of its global objects.
    test::start_language();
    i32 checked = 0;
    auto check = [&checked](const Cell& fn, const Cell& word) {
        if (!function::deferred_q(fn)) return;
        std::vector<Node> met;
        EXPECT_TRUE(watched_deeply(cell::node(function::body_or_source(fn)), met))
            << symbol::get_c_string(word::symbol_of(word));
        checked++;
    };
    const Node global = context::global;
    for (i32 i = 0; i < context::length(global); i++) {
        const Cell v = context::values(global)[i];
        const Cell w = *context::word_at(global, i);
        if (cell::type_of(v) == type::function) check(v, w);
        if (cell::type_of(v) != type::object) continue;
        for (i32 k = 0; k < context::length(v.data1); k++) {
            const Cell f = context::values(v.data1)[k];
            if (cell::type_of(f) == type::function) check(f, *context::word_at(v.data1, k));
        }
    }
    EXPECT_GT(checked, 100);
    // A write into a library source reached from a script makes every
    // deferred body first: collect's body stays as its source was.
    const Cell fn = *context::global_slot(symbol::make("collect"));
    ASSERT_TRUE(function::deferred_q(fn));
    Cell* const base = stack::top;
    const std::string before = test::written(function::body_or_source(fn), true);
    Cell source = function::body_or_source(fn);
    context::set_global(symbol::make("kept"), source);
    EXPECT_EQ(test::run_text(base, "append first find kept block! [changed] 0"), "0");
    EXPECT_EQ(function::deferred_count(), 0);
    EXPECT_EQ(test::run_text(base, "find mold body-of :collect \"changed\""), "none");
    EXPECT_EQ(before.find("changed"), std::string::npos);
    runtime_shutdown();
}

// Counts the words spelled `sym` in block n and the blocks in it, and those
// of them bound to `ctx`.
void count_words(Node n, i32 sym, Node ctx, i32& spelled, i32& bound) {
    for (i32 i = 0; i < static_cast<i32>(memory::buffer(n)->length()); i++) {
        const Cell c = memory::read_cells(n)[i];
        const u32 t = cell::type_of(c);
        if (t == type::block || t == type::paren || (t >= type::path && t <= type::get_path)) {
            count_words(cell::node(c), sym, ctx, spelled, bound);
        } else if (word::any_word_type_q(t) && word::symbol_of(c) == sym) {
            spelled++;
            if (word::context_of(c) == ctx) bound++;
        }
    }
}

TEST(BootImage, FunctionBodiesStayInTheImageUntilRead) {
    // Most library bodies are not decoded at start-up: their blocks stay in
    // the boot image behind stand-ins that hold their words, one of each. A
    // bind of such a block binds every word it stands for without decoding
    // it; the first read decodes it, its words bound as the bind left them.
    test::start_language();
    i32 deferred = 0, in_image = 0;
    const Node global = context::global;
    for (i32 i = 0; i < context::length(global); i++) {
        const Cell v = context::values(global)[i];
        if (cell::type_of(v) != type::function || !function::deferred_q(v)) continue;
        deferred++;
        if (memory::lazy_q(cell::node(function::body_or_source(v)))) in_image++;
    }
    EXPECT_GT(in_image, deferred / 2);
    const Cell fn = *context::global_slot(symbol::make("collect"));
    ASSERT_TRUE(function::deferred_q(fn));
    const Cell source = function::body_or_source(fn);
    const Node n = cell::node(source);
    ASSERT_TRUE(memory::lazy_q(n));
    Cell* const base = stack::top;
    EXPECT_EQ(test::run_text(base, "o: make object! [keep: 1 unrelated: 2] 0"), "0");
    const Node ctx = context::global_slot(symbol::make("o"))->data1;
    context::bind(source, ctx, false);
    EXPECT_TRUE(memory::lazy_q(n));
    const i32 keep = symbol::make("keep");
    i32 spelled = 0, bound = 0;
    count_words(n, keep, ctx, spelled, bound);  // reads: decodes the block
    EXPECT_FALSE(memory::lazy_q(n));
    EXPECT_GT(spelled, 1);
    EXPECT_EQ(bound, spelled);
    // Words of other spellings keep their bindings.
    i32 spelled_func = 0, bound_func = 0;
    count_words(n, symbol::make("func"), ctx, spelled_func, bound_func);
    EXPECT_GT(spelled_func, 0);
    EXPECT_EQ(bound_func, 0);
    // The function made from it later runs as it always did.
    EXPECT_EQ(test::run_text(base, "mold collect [keep 1 keep [2 3]]"), "\"[1 2 3]\"");
    runtime_shutdown();
}

}  // namespace
