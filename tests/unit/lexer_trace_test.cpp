// The lexer's trace callback where a script cannot look: the scratch
// buffer, the lexer states and the value buffer left as they were when an
// error escapes a callback, the private buffer of a long wide text, the exit
// states, and do of a script file with a stand-in header finder. Code runs
// as a script's would, with collection enabled so that stress mode collects
// inside callbacks. Token ranges and the callback's shape are checked by
// tests/scripts/lexer/trace_ranges.oru.
#include "boot/boot.h"
#include "codecs/lexer.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives_eval.h"
#include "interpreter/natives_output.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/platform/platform.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace oru;

namespace {

class LexerTrace : public ::testing::Test {
public:
    void SetUp() override {
        runtime_init();
        interpreter::init();
        root_allocation = false;
        boot::define_base();
        collector::enable(true);
        base = stack::top;
    }
    void TearDown() override {
        collector::enable(false);
        runtime_shutdown();
    }

    // Loads, binds and evaluates the text; the error id when it raised one.
    std::optional<ErrorId> run(const std::string& text) {
        stack::top = stack::arguments = base;
        std::optional<ErrorId> error;
        CallFrame* frames = stack::frame_top;
        try {
            EXPECT_EQ(test::evaluate(text), 0u) << text;
        } catch (const SystemThrow& t) {
            EXPECT_EQ(t.code, throw_code::error) << text;
            error = pending_error.id;
        }
        interpreter::pending = 0;
        stack::frame_top = frames;
        stack::arguments = stack::top = base;
        return error;
    }

    static Cell global(const char* name) { return *context::global_slot(symbol::make(name)); }

    Cell* base = nullptr;
};

// A language error escaping a callback, also from a scan nested inside
// another callback, leaves the lexer as a system throw does: no lexer state
// linked, the value buffer empty and the scratch buffer's free position
// back at its start; the next scan works.
TEST_F(LexerTrace, ErrorOutOfCallbackRestoresScratchStatesAndValues) {
    ASSERT_FALSE(run(
        "inner: func [event input type line token] [[load] if token = 'boom [1 / 0] true] "
        "outer: func [event input type line token] [[load] "
        "    if token = 'go [transcode/trace {x [y boom]} :inner] true] "));
    EXPECT_EQ(run("transcode/trace {a [b go] c} :outer"), ErrorId::math_zero_divide);
    const lexer::Usage after = lexer::usage();
    EXPECT_EQ(after.scratch, 0);
    EXPECT_EQ(after.states, 0);
    EXPECT_EQ(after.cells, 0);
    ASSERT_FALSE(run("again: transcode {1 [2]}"));
    EXPECT_EQ(block::rs_length_q(global("again")), 2);
}

// The scratch buffer holds 100000 bytes; a 2-byte string of 60000
// characters needs up to 180000 and gets a private buffer, freed after.
TEST_F(LexerTrace, LongWideTextUsesAPrivateBuffer) {
    const i32 before = lexer::usage().private_buffers;
    collector::recycle();  // the collector's own work arrays are made by now
    const size_t heap_blocks = heap::count();
    Cell* text = stack::push();
    string::make_at_unit(*text, 60000, 2);
    SeriesBuffer* b = memory::buffer(cell::node(*text));
    for (i32 i = 0; i < 60000; i++) string::put_char(memory::data_for_write(b) + b->head + static_cast<u32>(i) * 2, 2, i % 3 == 2 ? ' ' : 0x416);
    memory::set_tail(b, b->head + 120000);
    Cell* out = stack::push();
    i32 consumed = 0;
    lexer::load_string(out, *text, -1, lexer::Mode{}, &consumed);
    EXPECT_EQ(consumed, 60000);
    EXPECT_EQ(block::rs_length_q(*out), 20000);
    EXPECT_EQ(lexer::usage().private_buffers, before + 1);
    EXPECT_EQ(heap::count(), heap_blocks);
    EXPECT_EQ(lexer::usage().scratch, 0);

    // A 1-byte text of 40000 characters (80000 bytes at worst) fits.
    Cell* narrow = stack::push();
    string::make_at_unit(*narrow, 40000, 1);
    b = memory::buffer(cell::node(*narrow));
    std::memset(memory::data_for_write(b) + b->head, 'a', 40000);
    memory::set_tail(b, b->head + 40000);
    lexer::load_string(out, *narrow, -1, lexer::Mode{}, &consumed);
    EXPECT_EQ(lexer::usage().private_buffers, before + 1);
    stack::top = base;
}

TEST_F(LexerTrace, ExitStatesNameTheStructuralTokens) {
    const Cell states = lexer::exit_states();
    ASSERT_EQ(cell::type_of(states), type::block);
    ASSERT_EQ(block::rs_length_q(states), 34);
    const auto word_at = [&](i32 i) {
        return std::string(symbol::get_c_string(static_cast<i32>(block::rs_abs_at(lexer::exit_states(), i)->data2)));
    };
    EXPECT_EQ(word_at(0), "eof");
    EXPECT_EQ(word_at(11), "comment");
    EXPECT_EQ(word_at(31), "hex");
    EXPECT_EQ(word_at(32), "rawstring");
    EXPECT_EQ(block::rs_abs_at(states, 2)->data1, type::block);
    EXPECT_EQ(block::rs_abs_at(states, 33)->data1, type::ref);
    // The collector keeps it: it is reachable from nowhere else.
    collector::recycle();
    EXPECT_EQ(block::rs_length_q(lexer::exit_states()), 34);
    EXPECT_EQ(word_at(0), "eof");
}

// do of a file! through the library's script runner: the header found, the
// value of the script's last expression, the current directory changed for
// the run and restored after, also after an error.
class DoFile : public LexerTrace {
public:
    void SetUp() override {
        // The runner reads the script through the file services.
        natives_output::register_all();
        LexerTrace::SetUp();
        char tmpl[] = "/tmp/oru-do-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        start_dir = platform::get_current_dir();
    }
    void TearDown() override {
        (void)platform::set_current_dir(start_dir.c_str());
        for (const std::string& f : files) std::remove(f.c_str());
        rmdir(dir.c_str());
        LexerTrace::TearDown();
    }

    std::string write(const char* name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        files.push_back(path);
        return path;
    }

    // do of the file at path (a file! made from a string: no file literal yet).
    std::optional<ErrorId> do_file(const std::string& path) {
        set_file("script-file", path);
        return run("result: do script-file");
    }

    // Sets the global word to a file! of the path (a file! made as a string).
    void set_file(const char* word, const std::string& path) {
        Cell* f = stack::push();
        string::make_at(*f, static_cast<i32>(path.size()));
        string::concatenate_literal(*f, path.c_str());
        cell::set_type(*f, type::file);
        context::set_global(symbol::make(word), *f);
        stack::pop(1);
    }

    std::string dir, start_dir;
    std::vector<std::string> files;
};

TEST_F(DoFile, RunsTheScriptInItsDirectory) {
    // The script runs a second one by a name relative to its own directory.
    write("inner.oru", "Oru []\nx * 10");
    const std::string path = write("a.oru", "#!/bin/sh shell line\nOru [Title: \"a\"]\nx: 1 + 2 do inner-file");
    set_file("inner-file", "inner.oru");
    ASSERT_FALSE(do_file(path));
    EXPECT_EQ(global("result").data2, 30u);
    EXPECT_EQ(platform::get_current_dir(), start_dir);

    // The script runs inside the runner's try/all: a return at its top
    // level is one outside any function.
    write("r.oru", "Oru []\n1 return 7 8");
    EXPECT_EQ(do_file(dir + "/r.oru"), ErrorId::throw_return);
    EXPECT_EQ(platform::get_current_dir(), start_dir);

    // An error leaves the script after the directory is restored.
    write("e.oru", "Oru []\n1 / 0");
    EXPECT_EQ(do_file(dir + "/e.oru"), ErrorId::math_zero_divide);
    EXPECT_EQ(platform::get_current_dir(), start_dir);
}

TEST_F(DoFile, RefusesMissingFilesHeadersAndSystemCode) {
    const struct {
        const char* name;
        const char* text;
        ErrorId error;
    } cases[] = {
        {"none.oru", "print 1", ErrorId::syntax_no_header},
        {"lower.oru", "oru [] 1", ErrorId::syntax_no_header},
    };
    for (const auto& c : cases) EXPECT_EQ(do_file(write(c.name, c.text)), c.error) << c.name;
    EXPECT_EQ(do_file(dir + "/missing.oru"), ErrorId::access_cannot_open);
    EXPECT_EQ(do_file(write("sys.oru", "Oru/System [] 1")), ErrorId::internal_oru_system);
}

}  // namespace
