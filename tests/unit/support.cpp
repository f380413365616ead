/*
 * Implements the shared test helpers: three start-up levels of growing scope (symbols only, base
 * datatypes over fixed stacks, the whole language with collection on), helpers that push a frame,
 * buffer or scanned block on the data stack, and readers that turn a string buffer or a molded
 * value into std::string. Most helpers either save stack::top and put it back or end with
 * stack::unroll, so a test's stack is left as it was. Results are read from *stack::arguments, the
 * frame's result slot, before that frame is dropped.
 */
#include "support.h"
#include "boot/start.h"
#include "boot/boot.h"

#include "codecs/lexer.h"
#include "runtime/actions.h"
#include "interpreter/evaluator.h"
#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/unset.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace oru::test {

void start_symbols() {
    memory::init();
    unicode::init_case_tables();
    symbol::init(4000);
}

void start_base() {
    memory::init();
    symbol::init(4000);
    // Both stacks are set up before the datatype inits run; stop_base takes them down in the
    // reverse order, shutting the stack before memory is released.
    stack::init(memory::alloc_fixed_series(stack::data_cells, 16, 0),
                memory::alloc_fixed_series(stack::frame_block_cells, 16, 0));
    datatype::init();
    unset::init();
    none::init();
    logic::init();
    typeset::init();
}

void start_language() {
    runtime_init();
    interpreter::init();
    boot::define_base();
    // Rooting is turned off only after the base definitions exist, and the collector is enabled
    // last, so later allocations by tests can be collected.
    root_allocation = false;
    collector::enable(true);
}

void stop_base() {
    // The stacks live in memory's series, so the stack is shut down before release_all frees them.
    stack::shutdown();
    memory::release_all();
}

Cell* open_buffer_frame() {
    // The buffer goes below the frame, so unrolling the frame leaves the buffer on the stack; the
    // unset pushed after mark_native is the frame's result slot.
    Cell* buffer = stack::push();
    string::make_at(*buffer, 16);
    stack::mark_native(stack::word(0));
    stack::push(unset::value);
    return buffer;
}

// Setting the tail to 0 empties the text but keeps the allocation for the next write.
void BaseWithBuffer::clear_buffer() { memory::set_tail(memory::buffer(cell::node(*buffer)), 0); }

void expect_integer(const Outcome& o, i32 v) {
    ASSERT_FALSE(o.error) << error_id_name(*o.error);
    ASSERT_EQ(cell::type_of(o.value), type::integer);
    EXPECT_EQ(integer::get(o.value), v);
}

Cell name(const char* spelling) { return stack::word(symbol::make(spelling)); }

std::string ascii(const Cell& string) {
    SeriesBuffer* s = memory::buffer(cell::node(string));
    std::string out;
    // Each character is read at the buffer's unit width and cut to one byte, so only ASCII text
    // comes back unchanged.
    for (u32 i = 0; i < s->length(); i++)
        out.push_back(static_cast<char>(string::get_char(s->head_ptr() + i * s->unit(), s->unit())));
    return out;
}

std::string written(const Cell& v, bool mold, bool only, bool flat) {
    Cell* top = stack::top;
    Cell* buffer = stack::push();
    string::make_at(*buffer, 16);
    Cell* value = stack::push(v);
    // 0x7FFFFFFF is the largest i32, used here as a limit no test text reaches.
    if (mold) actions::mold(value, buffer, {.only = only, .flat = flat}, 0x7FFFFFFF);
    else actions::form(value, buffer, nullptr, 0x7FFFFFFF);
    std::string out = ascii(*buffer);
    // Putting top back drops both the buffer and the copy of v.
    stack::top = top;
    return out;
}

std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        u8 b[4];
        // The encoder writes 1 to 4 bytes into b and returns how many, and only that many are
        // appended.
        int n = unicode::encode_utf8_char(c, b);
        out.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
    }
    return out;
}

Cell call_action(u32 slot, std::initializer_list<Cell> args, const std::vector<i32>& refs) {
    stack::mark_native(name("test"));
    for (const Cell& a : args) stack::push_value(a);
    // The table is indexed from 0 while slots count from 1; an empty refs passes nullptr instead
    // of an empty array.
    actions::table[slot - 1](refs.empty() ? nullptr : refs.data());
    // The result is copied before unroll, which removes the frame and its slot.
    Cell result = *stack::arguments;
    stack::unroll();
    return result;
}

Cell* load(const std::string& src) {
    // The cell starts as none and the scan fills it with the block; it stays on the data stack
    // afterwards.
    Cell* blk = stack::push(cell::make(type::none));
    lexer::scan(blk, reinterpret_cast<const u8*>(src.data()), static_cast<i32>(src.size()), {}, nullptr);
    return blk;
}

u32 load_collecting(Cell* blk, const std::string& src) {
    const bool stress = collector::set_stress(true);
    const bool on = collector::enable(true);
    const u32 start = collector::cycles();
    lexer::scan(blk, reinterpret_cast<const u8*>(src.data()), static_cast<i32>(src.size()), {}, nullptr);
    collector::enable(on);
    collector::set_stress(stress);
    // Both flags are put back first, so the count covers the scan alone.
    return collector::cycles() - start;
}

u32 evaluate(const std::string& src) {
    Cell* code = load(src);
    // Binding to the global context comes before evaluation so that words resolve; the try frame
    // lies below the native frame so a raised error stops at it.
    context::bind(*code, context::global, false);
    stack::mark_try(stack::word(0));
    stack::mark_native(stack::word(0));
    return interpreter::eval_block(*code, true);
}

std::string run_text(Cell* base, const std::string& src, const std::string& shape, const std::string& failed) {
    stack::top = stack::arguments = base;
    CallFrame* frames = stack::frame_top;
    // For src "1 + 2" the evaluated text is: either error? set/any 'r try [1 + 2] [failed]
    // [shape], so r holds the value or the error, and the branch that runs writes the string.
    EXPECT_EQ(evaluate("either error? set/any 'r try [" + src + "] [" + failed + "] [" + shape + "]"), 0u) << src;
    const Cell r = *stack::arguments;
    std::string out = cell::type_of(r) == type::string ? ascii(r) : "?";
    // Frames opened by the script are dropped by restoring the saved frame_top.
    stack::frame_top = frames;
    stack::arguments = stack::top = base;
    return out;
}

Cell eval_framed(const Cell& block) {
    stack::push(unset::value);
    stack::mark_native(stack::word(0));
    stack::push(unset::value);
    EXPECT_EQ(interpreter::eval_block(block, true), 0u);
    // The value is copied before unroll drops the frame.
    const Cell r = *stack::arguments;
    stack::unroll();
    return r;
}

Cell value_at(const Cell& blk, i32 i) { return *block::rs_abs_at(blk, i); }

}  // namespace oru::test
