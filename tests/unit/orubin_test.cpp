// ORUBIN documents: round trips in both forms and compressed, with sharing,
// bindings, values the datatype modules then take, and the layouts of types
// not registered yet; the bytes the encoder writes for the format's edge
// cases; and a small bad document for each fault the decoder must refuse.
#include "boot/boot.h"
#include "codecs/lz.h"
#include "codecs/orubin.h"
#include "codecs/orubin_format.h"
#include "codecs/lexer_values.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives.h"
#include "interpreter/natives_output.h"
#include "runtime/stack.h"
#include "runtime/calls.h"
#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "boot/start.h"
#include "support.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace oru;

namespace {

using Bytes = std::vector<u8>;

enum class Form { compact, fixed, compact_lz, fixed_lz };
// Gives the label that SCOPED_TRACE shows, so a failure names the form it came from; the default
// branch covers fixed_lz.
const char* form_name(Form f) {
    switch (f) {
        case Form::compact: return "compact";
        case Form::fixed: return "fixed";
        case Form::compact_lz: return "compact, compressed";
        default: return "fixed, compressed";
    }
}

// --- Comparing value trees ---------------------------------------------------------

// Equality of two value trees that also holds their sharing to account: a
// node of the first maps to one node of the second, and back.
class Same {
public:
    // Compares one pair of trees. The node mappings stay in the object after the call, so each
    // comparison needs its own Same: the tests make a new one every time, as with_general and
    // with_original do.
    bool values(const Cell& a, const Cell& b) { return cells(a, b); }
    // Holds the first mismatch found and stays empty while everything matches. Recursion reaches
    // the deepest difference first, so this names the innermost fault.
    std::string why;

private:
    // there_ maps each node of the first tree to a node of the second, and back_ maps the other
    // way. Between them the correspondence is one-to-one. One shared buffer that comes back as two
    // buffers breaks there_, and two buffers that come back as one breaks back_.
    std::map<Node, Node> there_, back_;

    // Keeps only the first message and always returns false, so a caller can write `return
    // fail(...)` or `ok || fail(...)`.
    bool fail(const std::string& s) {
        if (why.empty()) why = s;
        return false;
    }
    // True when the pair is new (compare what the nodes hold), false when met
    // before; `ok` is false when the mapping breaks.
    bool first(Node a, Node b, bool& ok) {
        // There are three outcomes. If a was met before, ok tells whether it maps to b, and the
        // result is false because its contents were already compared. If a is new but b is already
        // taken, ok is false. Otherwise the pair is recorded both ways before its contents are
        // compared, so a block that holds itself stops on its second visit instead of recursing
        // forever.
        ok = true;
        auto it = there_.find(a);
        // The comma expression sets ok, then yields false.
        if (it != there_.end()) return (ok = it->second == b), false;
        if (back_.count(b)) return ok = false;
        there_[a] = b;
        back_[b] = a;
        return true;
    }
    static i32 len(Node n) { return static_cast<i32>(memory::buffer(n)->length()); }
    static Cell at(Node n, i32 i) { return memory::buffer(n)->cells()[i]; }

    bool block_nodes(Node a, Node b) {
        bool ok;
        // A pair met before and still consistent returns true without being walked again. A new
        // pair goes on to compare length and then each cell.
        if (!first(a, b, ok)) return ok || fail("block sharing");
        if (len(a) != len(b)) return fail("block length");
        for (i32 i = 0; i < len(a); i++)
            if (!cells(at(a, i), at(b, i))) return false;
        return true;
    }
    bool byte_nodes(Node a, Node b) {
        bool ok;
        if (!first(a, b, ok)) return ok || fail("buffer sharing");
        SeriesBuffer* x = memory::buffer(a);
        SeriesBuffer* y = memory::buffer(b);
        const u32 flags = 0x80000 | sflag::unit_mask;
        if ((x->flags & flags) != (y->flags & flags)) return fail("unit or complement flag");
        // Lengths are compared first, so memcmp only runs over equal spans and never past the
        // shorter buffer.
        if (x->tail - x->head != y->tail - y->head || std::memcmp(x->head_ptr(), y->head_ptr(), x->tail - x->head))
            return fail("buffer bytes");
        return true;
    }
    bool contexts(Node a, Node b) {
        bool ok;
        // The global context never enters the mapping. A decode binds to the same global context
        // as the original, so both sides must be that very node.
        if (a == context::global || b == context::global) return a == b || fail("global context");
        if (!first(a, b, ok)) return ok || fail("context sharing");
        // Kind, on_stack and for_object must agree. Other header bits may differ.
        const u32 flags = context::kind_mask | context::on_stack | context::for_object;
        if ((context::cell_of(a)->header & flags) != (context::cell_of(b)->header & flags)) return fail("context flags");
        if (context::length(a) != context::length(b)) return fail("context length");
        for (i32 i = 0; i < context::length(a); i++)
            if (word::symbol_of(*context::word_at(a, i)) != word::symbol_of(*context::word_at(b, i)))
                return fail("context words");
        // A context marked on_stack has only its words compared here; its values are not.
        if (context::on_stack_q(a)) return true;
        // data2 of the context's cell is the values buffer, indexed in step with the words read
        // above.
        const Node va = context::cell_of(a)->data2, vb = context::cell_of(b)->data2;
        for (i32 i = 0; i < context::length(a); i++)
            if (!cells(at(va, i), at(vb, i))) return false;
        return true;
    }
    // Checks in this order: type, then the new-line marker, then the storage class from
    // orubin::storage_of, then words, then the specific types. Anything left must match byte for
    // byte.
    bool cells(const Cell& a, const Cell& b) {
        const u32 t = cell::type_of(a);
        if (t != cell::type_of(b)) return fail("type " + std::to_string(t) + " became " + std::to_string(cell::type_of(b)));
        if ((a.header & flag::new_line) != (b.header & flag::new_line)) return fail("new-line marker");
        switch (orubin::storage_of(t)) {
            case orubin::Storage::cells: case orubin::Storage::hash:
                // Cell-stored series, hash! included, must keep their head index in data1 and
                // correspond in their buffers.
                if (a.data1 != b.data1) return fail("head index");
                // Only whether data3 holds an index is checked, because the decoder builds a new
                // table whose value cannot equal the original's.
                if (t == type::hash && !b.data3) return fail("hash! without its index");
                return block_nodes(a.data2, b.data2);
            case orubin::Storage::chars: case orubin::Storage::bytes: case orubin::Storage::vector:
            case orubin::Storage::bitset:
                // data3 of a vector holds its element type, as bytes_value's extra argument sets
                // it; other byte series compare only their head.
                if (a.data1 != b.data1 || (t == type::vector && a.data3 != b.data3)) return fail("head or element type");
                return byte_nodes(a.data2, b.data2);
            default: break;
        }
        // issue! is excluded from the word checks and falls through to the byte-for-byte default.
        if (word::any_word_type_q(t) && t != type::issue) {
            if (a.data2 != b.data2) return fail("word symbol");
            // A word of no object or function comes back a global word (its
            // slot found, where the original may not have looked it up yet).
            const Node ctx = word::context_of(a);
            // The owner is 0 for an unbound word. Otherwise it is the type of the cell the context
            // names as its self.
            const u32 owner = ctx ? cell::type_of(*context::self(ctx)) : 0;
            if (ctx == context::global || (owner != type::object && owner != type::function)) {
                if (word::context_of(b) != context::global) return fail("a global word");
                // The slot must match only when the original was global and had one. An index of
                // ~0u means that word was never looked up, so any slot is accepted. A word bound
                // to some other kind of context passes with no slot check, because its data1 is
                // not the global context.
                return a.data1 != context::global || a.data3 == ~0u || a.data3 == b.data3 || fail("global slot");
            }
            // Words of objects and functions must keep their index, and their contexts must
            // correspond through the mapping.
            if (a.data3 != b.data3) return fail("word index");
            return contexts(a.data1, b.data1);
        }
        switch (t) {
            case type::object:
                // Outside boot images a decoded object gets class id -1 whatever the original had.
                // BootImages checks the opposite for boot documents.
                if (object::class_of(b) != -1) return fail("class id kept");
                // Change handlers are compared only as present or absent.
                if ((a.data3 != 0) != (b.data3 != 0)) return fail("change handlers");
                return contexts(a.data1, b.data1);
            case type::function: {
                if (a.header != b.header) return fail("function flags");
                if (!contexts(a.data1, b.data1) || !block_nodes(a.data2, b.data2)) return false;
                // Beyond the header, the context and the body, the first cell of the buffer in
                // data3 must match as well.
                return cells(at(a.data3, 0), at(b.data3, 0));
            }
            // Natives and actions are compared by their table slot and their spec block.
            case type::native: case type::action:
                if (a.data1 != b.data1) return fail("native slot");
                return block_nodes(a.data2, b.data2);
            case type::op:
                if (a.header != b.header) return fail("op header");
                // An op that wraps a function is compared through that function's context; any
                // other op only by its slot in data1.
                if (op::wrapped_type(a) == type::function) return contexts(a.data1, b.data1);
                return a.data1 == b.data1 || fail("op slot");
            // Only the code and the fields from arg1 to stack are compared; the fields between
            // them are not.
            case type::error: {
                // The code; type and id follow from it (the catalog's own words).
                const Node va = context::cell_of(a.data1)->data2, vb = context::cell_of(b.data1)->data2;
                if (at(va, 0).data2 != at(vb, 0).data2) return fail("error code");
                for (i32 i = error::field::arg1; i <= error::field::stack; i++)
                    if (!cells(at(va, i), at(vb, i))) return false;
                return true;
            }
            default:
                // Everything else is compared as raw cell bytes, header flags included, so 0.0 and
                // -0.0 count as different values.
                if (std::memcmp(&a, &b, sizeof a) != 0) return fail("payload of type " + std::to_string(t));
                return true;
        }
    }
};

// --- The fixture ---------------------------------------------------------------------

class Orubin : public ::testing::Test {
protected:
    // The steps run in this order: runtime, output natives, interpreter, base definitions, and
    // only then the collector. Every test therefore runs with collection enabled.
    void SetUp() override {
        runtime_init();
        natives_output::register_all();
        interpreter::init();
        root_allocation = false;
        boot::define_base();
        collector::enable(true);
        base = stack::top;
    }
    void TearDown() override {
        // The collector is turned off before the runtime is torn down.
        collector::enable(false);
        runtime_shutdown();
    }

    // Evaluates the text; its value, pushed (it stays on the stack).
    Cell run(const std::string& text) {
        // The frame and stack tops are saved first, so they can be put back whether the text
        // succeeds, returns a non-zero status, or throws.
        CallFrame* frames = stack::frame_top;
        Cell* mark = stack::top;
        // Starts as none, so a throw still leaves a value to push.
        Cell v = cell::make(type::none);
        try {
            EXPECT_EQ(test::evaluate(text), 0u) << text;
            // The evaluator leaves its result at stack::arguments.
            v = *stack::arguments;
        } catch (const SystemThrow&) {
            ADD_FAILURE() << text << ": error " << error_id_name(pending_error.id);
        }
        // Clears the pending state and restores the stacks, so the next run starts clean even
        // after an error.
        interpreter::pending = 0;
        stack::frame_top = frames;
        stack::arguments = stack::top = mark;
        return *stack::push(v);
    }

    static Bytes bytes_of(const Cell& bin) {
        // Copies head to tail into a vector, so the binary cell can be popped and the bytes
        // outlive it.
        SeriesBuffer* s = memory::buffer(cell::node(bin));
        return Bytes(s->head_ptr(), s->tail_ptr());
    }

    // The document of v in a form; the compressed forms compress what
    // follows the header (the value must make enough bytes for it).
    static Bytes encoded(const Cell& v, Form form) {
        // Both encoders push a binary, which is copied and popped. For the compressed forms the 8
        // header bytes stay as they are, the compressed flag is ORed into byte 7, and the rest is
        // replaced by the lz output of everything after the header.
        const bool compact = form == Form::compact || form == Form::compact_lz;
        Cell* bin = compact ? orubin::encode_cp(v) : orubin::encode(v);
        Bytes doc = bytes_of(*bin);
        stack::pop(1);
        if (form == Form::compact || form == Form::fixed) return doc;
        // The output buffer is only as big as the plain document. A body that lz cannot fit there
        // makes n zero or less: the EXPECT fails and no body bytes are appended.
        Bytes packed(doc.size());
        const i64 n = lz::compress(doc.data() + 8, doc.size() - 8, packed.data());
        EXPECT_GT(n, 0) << "too small to compress";
        Bytes out(doc.begin(), doc.begin() + 8);
        out[7] |= orubin::doc_flag::compressed;
        out.insert(out.end(), packed.begin(), packed.begin() + (n > 0 ? n : 0));
        return out;
    }

    // error is empty on success. position is filled in only for script_ob_invalid_record; every
    // other outcome leaves it 0.
    struct Decoded {
        std::optional<ErrorId> error;
        i32 position = 0;  // ob-invalid-record's argument
        Cell block{};      // the target, on the stack
    };
    // Decodes in codec mode into a new block.
    Decoded decode(const Bytes& doc, bool raise = true, bool exit_on_header_fault = false) {
        Decoded d;
        // A new block with room for 4 cells is pushed as the target. The decoder appends each
        // record it reads into it, so a failed decode still shows what it read first.
        Cell* target = stack::push(cell::make(type::block, 0, memory::alloc_cells(4)));
        d.error = test::error_of([&] {
            // Unless a test asks otherwise, the last flag is passed as false, so a header fault is
            // raised as an error instead of ending the process.
            orubin::decode(doc.data(), doc.size(), *target, raise, cell::make(type::none), exit_on_header_fault);
        });
        // The decoder puts the 1-based byte position in the error's first argument.
        if (d.error == ErrorId::script_ob_invalid_record) d.position = static_cast<i32>(pending_error.args[0].data2);
        d.block = *target;
        return d;
    }
    Cell only_value(const Decoded& d) {
        // Every document the encoders write here holds one value, so anything other than exactly
        // one cell is a failure.
        EXPECT_FALSE(d.error) << error_id_name(*d.error);
        EXPECT_EQ(memory::buffer(cell::node(d.block))->length(), 1u);
        return *memory::buffer(cell::node(d.block))->cells();
    }
    Cell round_trip(const Cell& v, Form form) { return only_value(decode(encoded(v, form))); }

    void expect_same(const Cell& v, Form form) {
        // A new Same is made for each form, so mappings never carry over from one form to the
        // next.
        SCOPED_TRACE(form_name(form));
        const Cell back = round_trip(v, form);
        Same same;
        EXPECT_TRUE(same.values(v, back)) << same.why;
    }

    // A block of cells made here, pushed.
    Cell block_of(std::initializer_list<Cell> cells) {
        // Cells are appended with alloc_tail, which grows the tail one cell at a time. The block
        // is pushed, and its cell is returned.
        const Node n = memory::alloc_cells(static_cast<i32>(cells.size()) + 1);
        Cell* b = stack::push(cell::make(type::block, 0, n));
        for (const Cell& c : cells) *memory::alloc_tail(n) = c;
        return *b;
    }
    Cell bytes_value(u32 t, u32 unit, const Bytes& data, u32 extra = 0) {
        // The buffer is allocated as data.size()/unit units of width unit. The raw bytes are
        // copied in and the tail is set from the byte count. extra goes to data3, which holds a
        // vector's element type.
        const Node n = memory::alloc_codepoints(static_cast<i32>(data.size() / unit), unit);
        SeriesBuffer* s = memory::buffer(n);
        if (!data.empty()) std::memcpy(memory::head_for_write(s), data.data(), data.size());
        memory::set_tail(s, s->head + static_cast<u32>(data.size()));
        return *stack::push(cell::make(t, 0, n, extra));
    }

    Cell* base = nullptr;
};

// --- Round trips ------------------------------------------------------------------------

TEST_F(Orubin, RoundTripsEveryKindOfValue) {
    // append copy joins the literal block with a reduced block of values that only evaluation
    // makes: logic and none values, datatypes, points, and the values of if, append, + and -.
    const Cell literals = run(
        "append copy [0 63 64 -1 -2147483648 2147483647 1.0 1.5 -0.0 1e300 25% 12.345% 3x-4 1.2.3 "
        "1.2.3.4.5.6.7.8.9.10.11.12 10:00 -0:00:01.5 1-Jan-2020 29-Feb-2024/10:00:30+5:45 31-Dec-1999/23:59:59-8:00 "
        "$1.50 -$2 USD$3.00001 #\"a\" #\"^(10FFFF)\" \"text\" \"t\u00EBxt\" \"\u65E5\u672C\" \"\U0001F600\" %file "
        "http://x.org <tag> a@b.c @ref #{00FF10} #issue 'lit :get set: /ref a/b/c 'a/b :a/b a/b: (1 + 2) []] "
        "reduce [true false none integer! any-type! as-point2D 1.5 -2 as-point3D 1 2 3.25 :if :append :+ :-]");
    // Every value goes through one document per form, so the cases share a symbol table and a
    // payload.
    for (Form f : {Form::compact, Form::fixed}) expect_same(literals, f);

    // Types whose datatypes are not registered: made from their layouts.
    Cell bits = bytes_value(type::bitset, 1, {0xF0, 0x0F});
    memory::buffer(cell::node(bits))->flags |= 0x80000;  // complemented
    Cell ints = bytes_value(type::vector, 2, {1, 0, 0xFF, 0xFF, 7, 0}, type::integer);
    Cell floats = bytes_value(type::vector, 8, Bytes(16, 0x3F), type::float_);
    Cell hash = block_of({cell::integer(1), cell::integer(2), cell::integer(1)});
    // The whole header is replaced by the bare type, so no other header flag remains. data3 then
    // receives an index built over the three cells, the repeated 1 included.
    hash.header = type::hash;
    hash.data3 = hashtable::init(3, &hash, hashtable::kind::hash, 0);
    stack::push(hash);
    // All four go in one block and take the same round trips as the literals.
    const Cell made = block_of({bits, ints, floats, hash});
    for (Form f : {Form::compact, Form::fixed}) expect_same(made, f);
}

// Values the datatype modules made come back as values those modules take:
// equal, molded alike, and open to their edits, a shared buffer still one.
TEST_F(Orubin, RoundTripsValuesTheModulesTake) {
    // bin is written twice, at back/4 and back/5, to test sharing. Counted from 1, vals holds the
    // date 29-Feb-2024 at 15, the integer vector at 19 and the float vector at 20, which the
    // checks below index.
    const Cell vals = run(
        "bin: #{00FF10} vals: reduce [make binary! 0 next #{010203} to binary! \"\u65E5\u672C\" bin bin "
        "to tag! \"a b\" next <t\u65E5g> to email! \"x@y.z\" to ref! \"r\U0001F600\" "
        "1x-2 1.2.3.4 12.5% -10:00:01.5 1-Jan-2000/10:00+2:00 29-Feb-2024 as-point2D 1.5 2 as-point3D 1 2 3 "
        "append/dup copy \"\" \"pad\" 50 make vector! [integer! 16 [1 -2]] make vector! [float! 32 [1.5]]]");
    // Each check is code that must evaluate to a logic true.
    struct Check {
        const char* what;
        const char* code;  // true when the check holds
    } checks[] = {
        {"equal values", "equal? back vals"},
        {"the same molds", "(mold back) == (mold vals)"},
        {"types kept", "(collect-types back) == (collect-types vals)"},
        {"a binary's position", "2 = index? back/2"},
        {"an edit at a binary's position", "append back/2 #{04}  #{01020304} == head back/2"},
        {"a shared binary stays one", "append back/4 #{EE}  #{00FF10EE} == back/5"},
        {"an empty binary grows", "append back/1 #{AB}  #{AB} == back/1"},
        {"a tag's position and edit", "append back/7 \"!\"  (head back/7) == to tag! \"t\u65E5g!\""},
        {"an email's parts", "\"y.z\" = back/8/host"},
        {"a ref of 4-byte characters", "(length? back/9) = 2"},
        {"date arithmetic", "(back/15 + 1) = 1-Mar-2024"},
        {"a vector's elements and width", "(to block! back/19) == [1 -2]"},
        {"a vector's edit", "(to block! append back/20 2.5) == [1.5 2.5]"},
    };
    // Defined once in the global context. The :v read means a function among the values would not
    // be called.
    run("collect-types: func [b /local out] [out: copy [] foreach v b [append out type? :v] out]");
    // Each form gets a fresh round trip bound to back, so the appends one form's checks make never
    // reach the next. The equality, mold and type checks come first in the list, so they run
    // before any edit changes back.
    for (Form f : {Form::compact, Form::fixed, Form::compact_lz, Form::fixed_lz}) {
        SCOPED_TRACE(form_name(f));
        expect_same(vals, f);
        // Binds the global word back to the decoded value so the check code can reach it.
        context::set_global(symbol::make("back"), round_trip(vals, f));
        for (const Check& c : checks) {
            const Cell r = run(c.code);
            // A logic true has a non-zero data1.
            EXPECT_TRUE(cell::type_of(r) == type::logic && r.data1) << c.what << ": " << c.code;
        }
    }
}

TEST_F(Orubin, RoundTripsKeepSharingAndBindings) {
    // These globals are the sources the cases draw on: shared and a position into it, a block
    // holding itself, an object whose block and function use its fields, a caught error, and a
    // two-argument function.
    run("shared: [1 2] inner: next shared self-holder: [x] append/only self-holder self-holder "
        "o: make object! [a: 1 b: [a] f: func [x /y z] [x + a + either y [z] [0]]] "
        "e: try [1 / 0] g: func [a b] [a * b]");
    struct Case {
        const char* what;
        const char* text;
        std::function<void(const Cell& back)> check;
    };
    // Binds back to the value, then evaluates the code with it in reach.
    auto eval_with = [&](const Cell& v, const std::string& code) {
        context::set_global(symbol::make("back"), v);
        return run(code);
    };
    const Case cases[] = {
        {"a block written twice is one buffer, a position keeps its head", "reduce [shared shared inner]",
         [&](const Cell& back) {
             SeriesBuffer* s = memory::buffer(cell::node(back));
             // Cells 0 and 1 must name one buffer. inner, being next of shared, must name that
             // buffer too, with head 1.
             EXPECT_EQ(s->cells()[0].data2, s->cells()[1].data2);
             EXPECT_EQ(s->cells()[2].data2, s->cells()[0].data2);
             EXPECT_EQ(s->cells()[2].data1, 1u);
         }},
        {"a block holding itself", "self-holder",
         [&](const Cell& back) { EXPECT_EQ(memory::buffer(cell::node(back))->cells()[1].data2, cell::node(back)); }},
        {"an object whose block and function use its fields", "o",
         [&](const Cell& back) {
             EXPECT_EQ(object::class_of(back), -1);
             // back/f/y 1 10 gives x = 1, a = 1 and z = 10, so the sum is 12. This holds only if
             // f's words still reach the decoded object's a.
             EXPECT_EQ(eval_with(back, "back/f/y 1 10").data2, 12u);
         }},
        {"a word met before its object", "reduce [pick o/b 1 o]",
         [&](const Cell& back) {
             const Cell w = memory::buffer(cell::node(back))->cells()[0];
             const Cell obj = memory::buffer(cell::node(back))->cells()[1];
             // The word a, taken from o/b, is written before o itself. Its context must still be
             // the one the decoded object holds in data1.
             EXPECT_EQ(w.data1, obj.data1) << "bound to the decoded object";
         }},
        {"a function and its op", "reduce [:g make op! :g]",
         [&](const Cell& back) { EXPECT_EQ(eval_with(back, "times: pick back 2 3 times 4").data2, 12u); }},
        {"an error", "e", [&](const Cell& back) { EXPECT_EQ(error::id_of(back), ErrorId::math_zero_divide); }},
    };
    // Each case is checked in both uncompressed forms. Its own check runs on a second fresh
    // decode.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Cell v = run(c.text);
        for (Form f : {Form::compact, Form::fixed}) {
            expect_same(v, f);
            c.check(round_trip(v, f));
        }
    }
}

TEST_F(Orubin, CompressedDocumentsRoundTrip) {
    // 200 repeats give a body long enough for lz to shrink, which the compressed forms need.
    const Cell v = run("b: [] loop 200 [append b reduce [\"some text\" 12345 'word 1.5]] b");
    for (Form f : {Form::compact_lz, Form::fixed_lz}) expect_same(v, f);
}

// --- The bytes written --------------------------------------------------------------------

// The payload of a compact document (after its counts and symbol table).
Bytes payload_of(const Bytes& doc) {
    // Reads past the 8-byte header. The record count is skipped, and the size is kept as the
    // payload's length. With the symbols flag set, it also skips the name count's 4-byte offsets
    // and the name area, matching the layout compact_doc writes.
    size_t p = 8;
    // Little-endian groups of 7 bits, where a set high bit means another byte follows. For
    // example, 0x82 0x03 reads as 2 | 3<<7 = 386.
    auto uleb = [&] {
        u32 v = 0;
        for (u32 s = 0;; s += 7) {
            const u8 b = doc[p++];
            v |= u32{b & 0x7Fu} << s;
            if (!(b & 0x80)) return v;
        }
    };
    uleb();
    const u32 size = uleb();
    if (doc[7] & orubin::doc_flag::symbols) {
        const u32 n = uleb(), s = uleb();
        p += 4 * n + s;
    }
    return Bytes(doc.begin() + static_cast<long>(p), doc.begin() + static_cast<long>(p + size));
}

// Each case's payload must match byte for byte. As the empty-block case shows, every payload opens
// with the outer block's record and its count.
TEST_F(Orubin, WhatTheEncoderWrites) {
    struct Case {
        const char* what;
        const char* text;
        Bytes payload;
    } cases[] = {
        {"0 and 63 in the lead byte, 64 and -1 as sleb", "reduce [0 63 64 -1]",
         {0x05, 0x04, 0x80, 0xBF, 0x0B, 0x80, 0x01, 0x0B, 0x01}},
        {"1.0 and 3.0 short, 1.5 and -0.0 as doubles", "reduce [1.0 3.0 1.5 -0.0]",
         {0x05, 0x04, 0x4C, 0x02, 0x4C, 0x06, 0x0C, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"25% short (n = 25), 12.345% as a double", "reduce [25% 12.345%]",
         {0x05, 0x02, 0x66, 0x32, 0x26, 0x7C, 0xF2, 0xB0, 0x50, 0x6B, 0x9A, 0xBF, 0x3F}},
        {"a tuple of 3 without its length, 1.2.3.4 with it", "reduce [1.2.3 1.2.3.4]",
         {0x05, 0x02, 0x27, 1, 2, 3, 0x67, 4, 1, 2, 3, 4}},
        {"an empty block: count 0", "[]", {0x05, 0x00}},
        {"a block twice: the second a reference [0 0]", "b: [] reduce [b b]",
         {0x05, 0x02, 0x05, 0x00, 0xC1, 0x05, 0x02, 0x00, 0x00}},
        {"a global word is never shared", "[a a]", {0x05, 0x02, 0x0F, 0x00, 0x0F, 0x00}},
        {"new-line prefix", "[\n1]", {0x05, 0x01, 0xC0, 0x81}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Cell v = run(c.text);
        EXPECT_EQ(payload_of(encoded(v, Form::compact)), c.payload);
    }
    // The header of a document with words: the six magic letters, version 2, and flags 5.
    // compact_doc writes the same 5 whenever it adds a symbol table.
    const Bytes doc = encoded(run("[a b a]"), Form::compact);
    EXPECT_EQ(Bytes(doc.begin(), doc.begin() + 8), (Bytes{'O', 'R', 'U', 'B', 'I', 'N', 2, 5}));
}

// --- Faults -------------------------------------------------------------------------------------

// A compact document of the payload bytes, with a symbol table of the names.
Bytes compact_doc(const Bytes& payload, const std::vector<std::string>& names = {}) {
    // The flags are 1 without names and 5 with them; payload_of reads the second as carrying
    // doc_flag::symbols.
    Bytes d{'O', 'R', 'U', 'B', 'I', 'N', 2, static_cast<u8>(names.empty() ? 1 : 5)};
    u8 buf[5];
    // put_uleb returns how many bytes it wrote, at most 5, which is the size of buf.
    auto uleb = [&](u32 v) { d.insert(d.end(), buf, buf + orubin::put_uleb(buf, v)); };
    // The record count is always 1, and the payload's size in bytes follows it.
    uleb(1);
    uleb(static_cast<u32>(payload.size()));
    if (!names.empty()) {
        Bytes area;
        uleb(static_cast<u32>(names.size()));
        // Each name is stored with its terminating zero byte. For the names a, b and integer!, the
        // offsets are 0, 2 and 4 and the area holds 13 bytes.
        for (const std::string& n : names) area.insert(area.end(), n.begin(), n.end() + 1);
        uleb(static_cast<u32>(area.size()));
        u32 off = 0;
        for (const std::string& n : names) {
            orubin::write_le32(buf, off);
            d.insert(d.end(), buf, buf + 4);
            off += static_cast<u32>(n.size() + 1);
        }
        d.insert(d.end(), area.begin(), area.end());
    }
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// Each payload is decoded alone in a compact document with no names. A fault must be refused with
// the listed error, and everything else must decode.
TEST_F(Orubin, FormatEdgeCases) {
    struct Case {
        const char* what;
        Bytes payload;
        std::optional<ErrorId> error;
    } cases[] = {
        {"0x80 is integer 0, 0xBF integer 63", {0x80, 0xBF}, std::nullopt},
        {"a uleb of five bytes", {0x0B, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F}, std::nullopt},
        {"a fifth uleb byte with bits 4-7", {0x0B, 0xFE, 0xFF, 0xFF, 0xFF, 0x1F}, ErrorId::script_ob_invalid_record},
        {"a string of unit code 3", {0x07, 0x07, 0, 0, 0, 0}, ErrorId::script_ob_invalid_record},
        {"a typeset of 13 bytes", {0x21, 13}, ErrorId::script_ob_invalid_record},
        {"a tuple of 13 bytes", {0x67, 13}, ErrorId::script_ob_invalid_record},
        {"a tuple of 0 bytes", {0x67, 0}, ErrorId::script_ob_invalid_record},
        {"a date with the time bit, no alternate bit", {0x2F, 0x00, 0x00, 0x01, 0x00}, ErrorId::script_ob_invalid_record},
        {"a date with the alternate bit, no time bit", {0x6F, 0x80, 0x10, 0x00, 0x00}, ErrorId::script_ob_invalid_record},
        {"an empty block", {0x05, 0x00}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode(compact_doc(c.payload));
        EXPECT_EQ(d.error, c.error) << (d.error ? error_id_name(*d.error) : "");
    }
    // The two lead bytes make two values in the target, and the one at index 1 must be 63.
    const Decoded small = decode(compact_doc({0x80, 0xBF}));
    EXPECT_EQ(test::value_at(small.block, 1).data2, 63u);
    // An empty block must come back with a buffer big enough that appending to it does not fail.
    const Cell empty = only_value(decode(compact_doc({0x05, 0x00})));
    EXPECT_EQ(memory::buffer(cell::node(empty))->length(), 0u);
    EXPECT_GE(memory::buffer(cell::node(empty))->size, 16) << "room for one cell";
}

}  // namespace

namespace {

// Bytes of a uleb and an sleb, for payloads written by hand.
Bytes uleb(u32 v) {
    u8 b[5];
    return Bytes(b, b + orubin::put_uleb(b, v));
}
// A signed value goes through orubin::zigzag, and the result is written as a uleb.
Bytes sleb(i32 v) { return uleb(orubin::zigzag(v)); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Little-endian, low byte first: 0x110000 becomes {0, 0, 0x11, 0}.
Bytes le32(u32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)}; }

// An object record of one field named by symbol 0, its value given.
Bytes object_of(const Bytes& value, u8 context_flags = 0x1A) {
    // The context flags byte is the part the cases change: with 0x0E in place of the default, the
    // document is refused as "an object context on the stack".
    return cat({{0x20, 0x00, 0x0E, context_flags, 0x01, 0x00}, value});
}
// A function record: context flags, its word symbols, the spec's records.
Bytes function_of(u8 context_flags, const Bytes& words, const Bytes& spec, u8 spec_count) {
    // spec_count appears twice, once in the function record and once as the count of the spec
    // block. The body is always an empty block.
    return cat({{0x18, spec_count, 0x00, 0x0E, context_flags, static_cast<u8>(words.size())}, words,
                {0x05, spec_count}, spec, {0x05, 0x00}});
}

TEST_F(Orubin, RefusedDocuments) {
    const ErrorId bad = ErrorId::script_ob_invalid_record;
    // A type number no datatype has registered yet (0 when all have: the case
    // then reads datatype 0, refused as well).
    u32 unregistered = 0;
    for (u32 t = 1; t <= type::count && !unregistered; t++)
        if (!registry::datatypes[t].name) unregistered = t;
    // Symbols 0, 1 and 2 are a, b and integer!, in table order.
    const std::vector<std::string> ab = {"a", "b", "integer!"};
    Bytes too_deep, deep_enough;
    // 1001 and 999 one-cell blocks are nested around one integer. The decoder's depth limit lies
    // between them: the first is refused as too deep and the second decodes.
    for (int i = 0; i < 1001; i++) too_deep.insert(too_deep.end(), {0x05, 0x01});
    too_deep.push_back(0x80);
    for (int i = 0; i < 999; i++) deep_enough.insert(deep_enough.end(), {0x05, 0x01});
    deep_enough.push_back(0x80);
    struct Case {
        const char* what;
        Bytes payload;
        std::vector<std::string> names;
        std::optional<ErrorId> error;
    } cases[] = {
        // Prefixes and lead bytes.
        {"a define prefix outside the boot image", {0xC4, 0x0F, 0x00, 0x80}, ab, bad},
        {"a shared prefix before an integer", {0xC1, 0x0B, 0x02}, {}, bad},
        {"a shared prefix before a small integer", {0xC1, 0x80}, {}, bad},
        {"lead byte 0xC5", {0xC5}, {}, bad},
        {"lead byte 0xC6", {0xC6, 0x00}, {}, bad},
        {"nothing after a prefix", {0xC0}, {}, bad},
        // Counts the bytes left cannot hold: refused before anything is made.
        {"a block of 2^31 - 1 cells", cat({{0x05}, uleb(0x7FFFFFFF)}), {}, bad},
        {"a count of 2^31", cat({{0x05}, uleb(0x80000000)}), {}, bad},
        {"a string of 2^28 characters", cat({{0x07}, uleb(0x40000000 - 4)}), {}, bad},
        {"a context of 2^30 words", cat({{0x0E, 0x02}, uleb(0x40000000)}), {}, bad},
        {"a binary longer than the document", {0x29, 0x05, 1, 2}, {}, bad},
        // Symbols.
        {"a symbol index past the table", {0x0F, 0x05}, ab, bad},
        {"a word without a symbol table", {0x0F, 0x00}, {}, bad},
        {"a name that is not UTF-8", {0x0F, 0x00}, {"\xC3\x28"}, bad},
        // Paths.
        {"a path of 65537 indexes", cat({{0xFF}, uleb(65537), Bytes(65537, 0)}), {}, bad},
        {"a path longer than the bytes left", {0xFF, 0x03, 0x00}, {}, bad},
        {"a path leaving the values", {0x80, 0xFF, 0x01, 0x01}, {}, bad},
        {"a path into a value that holds none", {0x80, 0xFF, 0x02, 0x00, 0x00}, {}, bad},
        // References keep their storage.
        {"a block record on a binary", {0x29, 0x01, 0x07, 0xC1, 0x05, 0x01, 0x00}, {}, bad},
        {"a binary record on a string", {0x07, 0x04, 'x', 0xC1, 0x29, 0x01, 0x00}, {}, bad},
        {"a string record on a block", {0x05, 0x00, 0xC1, 0x07, 0x01, 0x00}, {}, bad},
        {"a hash record on a block", {0x05, 0x00, 0xC1, 0x24, 0x01, 0x00}, {}, bad},
        {"a paren record on a block", {0x05, 0x00, 0xC1, 0x06, 0x01, 0x00}, {}, std::nullopt},
        // Word indexes: inside the context, naming the word's symbol.
        {"a word bound to slot 0 of its object", cat({{0x4F, 0x00}, sleb(0), object_of({0x80})}), ab, std::nullopt},
        {"a word index past its context", cat({{0x4F, 0x00}, sleb(1), object_of({0x80})}), ab, bad},
        {"a word index naming another word", cat({{0x4F, 0x01}, sleb(0), object_of({0x80})}), ab, bad},
        {"a word bound through a path to an integer", {0x80, 0xC1, 0x4F, 0x00, 0x01, 0x01, 0x00}, ab, bad},
        {"an object whose handler is no field", {0x60, 0x00, 0x80, 0x80, 0x08, 0x00, 0x0E, 0x1A, 0x01, 0x00, 0x80}, ab, bad},
        // Natives take the shape of their routine.
        {"native 25 with its shape", {0x15, 25, 0x05, 0x02, 0x0F, 0x00, 0x0F, 0x01}, ab, std::nullopt},
        {"native 1 (if) with no arguments", {0x15, 0x01, 0x05, 0x00}, {}, bad},
        {"native 25 with one argument", {0x15, 25, 0x05, 0x01, 0x0F, 0x00}, ab, bad},
        {"an empty native slot", {0x15, 108, 0x05, 0x00}, {}, bad},
        {"a native slot past the table", cat({{0x15}, uleb(5000), {0x05, 0x00}}), {}, bad},
        {"action 8 (no entry)", {0x16, 0x08, 0x05, 0x00}, {}, bad},
        {"a native whose spec is no block", {0x15, 25, 0x80}, {}, bad},
        // Functions: a valid spec that made their context; ops of functions.
        {"a function", function_of(0x05, {0x00}, {0x0F, 0x00}, 1), ab, std::nullopt},
        {"a function whose context is not its spec's", function_of(0x05, {0x01}, {0x0F, 0x00}, 1), ab, bad},
        {"a spec func refuses", function_of(0x05, {0x00}, {0x0F, 0x00, 0x07, 0x04, 'd', 0x05, 0x01, 0x0F, 0x02}, 3),
         ab, bad},
        {"a function context not on the stack", function_of(0x01, {0x00}, {0x0F, 0x00}, 1), ab, bad},
        {"an object context on the stack", object_of({}, 0x0E), ab, bad},
        {"a context value on the stack", {0x0E, 0x05, 0x00}, {}, bad},
        {"an op of an integer", {0x17, 0x80}, {}, bad},
        {"an op of a one-argument function", cat({{0x17}, function_of(0x05, {0x00}, {0x0F, 0x00}, 1)}), ab, bad},
        // Scalars in their datatype's ranges.
        {"a datatype not registered", {0x01, static_cast<u8>(unregistered)}, {}, bad},
        {"a datatype past the last", {0x01, 60}, {}, bad},
        {"an error code outside the catalog", cat({{0x22}, uleb(399)}), {}, bad},
        {"a code point above 10FFFF", cat({{0x0A}, uleb(0x110000)}), {}, bad},
        {"a 4-byte string above 10FFFF", cat({{0x07, 0x06}, le32(0x110000)}), {}, bad},
        {"month 13", cat({{0x2F}, le32(2020u << 17 | 13 << 12 | 1 << 7)}), {}, bad},
        {"30 February", cat({{0x2F}, le32(2020u << 17 | 2 << 12 | 30 << 7)}), {}, bad},
        {"a zone without a time", cat({{0x2F}, le32(2020u << 17 | 1 << 12 | 1 << 7 | 8)}), {}, bad},
        {"a time past the day", cat({{0x6F}, le32(2020u << 17 | 1 << 16 | 1 << 12 | 1 << 7), {0, 0, 0, 0, 0, 0x18, 0xF5, 0x40}}),
         {}, bad},
        {"a money digit above 9", {0x31, 0, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, bad},
        {"a vector of strings", {0x23, 7 << 2, 0x00}, {}, bad},
        {"a vector of 2-byte floats", {0x23, 12 << 2 | 1, 0x00}, {}, bad},
        {"a tuple of 2 bytes", {0x67, 0x02, 1, 2}, {}, bad},
        // Nesting.
        {"1001 nested blocks", too_deep, {}, ErrorId::internal_too_deep},
        {"999 nested blocks", deep_enough, {}, std::nullopt},
        // Types no document holds.
        {"routine!", {0x1D}, {}, ErrorId::access_no_codec},
        {"triple!", {0x1F}, {}, ErrorId::access_no_codec},
        {"handle!", {0x2E}, {}, ErrorId::access_no_codec},
        {"port!", {0x30}, {}, ErrorId::access_no_codec},
        {"event!", {0x36}, {}, ErrorId::access_no_codec},
        {"map! (until its datatype)", {0x28, 0x00}, {}, ErrorId::access_no_codec},
        {"image! (until its datatype)", {0x35, 0x00, 0x00}, {}, ErrorId::access_no_codec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode(compact_doc(c.payload, c.names));
        EXPECT_EQ(d.error, c.error) << (d.error ? error_id_name(*d.error) : "no error");
    }
    // 0x82 0x03 reads as the code 386, and its six fields follow, one byte each. A code of 399 is
    // refused above.
    EXPECT_EQ(decode(compact_doc({0x22, 0x82, 0x03, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80})).error, std::nullopt)
        << "error 386 with its six fields";
}

// A fixed document of the payload words, without a symbol table.
Bytes fixed_doc(const std::vector<u32>& words) {
    // Flags 0 means no symbol table. The record count of 1 and the payload's size in bytes are
    // each written as a 32-bit word, so 3 payload words give a size of 12.
    Bytes d{'O', 'R', 'U', 'B', 'I', 'N', 2, 0};
    auto word = [&](u32 v) {
        const Bytes b = le32(v);
        d.insert(d.end(), b.begin(), b.end());
    };
    word(1);
    word(static_cast<u32>(4 * words.size()));
    for (u32 w : words) word(w);
    return d;
}

// Each payload here is made of little-endian 32-bit words, laid out by fixed_doc.
TEST_F(Orubin, RefusedFixedDocuments) {
    const ErrorId bad = ErrorId::script_ob_invalid_record;
    struct Case {
        const char* what;
        std::vector<u32> words;
        std::optional<ErrorId> error;
    } cases[] = {
        {"a zero word before a float", {0, 0x0C, 0x3FF80000, 0}, std::nullopt},
        {"a type 0 word with flags", {0x100}, bad},
        {"a logic of 2", {0x04, 2}, bad},
        {"a shared block without its reference record", {0x80005, 0, 0x0B, 1}, bad},
        {"a shared block with its reference record", {0x05, 0, 0, 0x80005, 0, 0xFF, 1, 0}, std::nullopt},
        {"a tuple of 2 bytes", {0x227, 0x0201, 0, 0}, bad},
        {"a string of 3-byte units", {0x307, 0, 1, 0}, bad},
        {"a block of more cells than words left", {0x05, 0, 1000}, bad},
        {"an op stated to wrap an action, wrapping a native (continue)", {0x160017, 0x15, 78, 0x05, 0, 0}, bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(fixed_doc(c.words)).error, c.error);
    }
}

// Header faults give script_invalid_data with no position. Faults in the body give
// script_ob_invalid_record and a 1-based byte position.
TEST_F(Orubin, HeaderFaultsAndPositions) {
    struct Case {
        const char* what;
        Bytes doc;
        std::optional<ErrorId> error;
        i32 position;
    } cases[] = {
        {"not ORUBIN", {'O', 'R', 'U', 'B', 'I', 'X', 2, 1, 1, 0}, ErrorId::script_invalid_data, 0},
        {"seven bytes", {'O', 'R', 'U', 'B', 'I', 'N', 2}, ErrorId::script_invalid_data, 0},
        {"a corrupt compressed body", {'O', 'R', 'U', 'B', 'I', 'N', 2, 3, 9, 9, 9, 9, 9, 9, 9, 9},
         ErrorId::script_invalid_data, 0},
        {"a fixed document of fewer than 8 bytes", {'O', 'R', 'U', 'B', 'I', 'N', 2, 0, 1, 0, 0, 0},
         ErrorId::script_invalid_data, 0},
        // The position is the byte the failing read started at, 1-based.
        {"a bad lead byte", compact_doc({0x80, 0xC5}), ErrorId::script_ob_invalid_record, 12},
        {"a payload past the end", {'O', 'R', 'U', 'B', 'I', 'N', 2, 1, 1, 5, 0x80}, ErrorId::script_ob_invalid_record,
         10},
        {"a name area not ending in 0", {'O', 'R', 'U', 'B', 'I', 'N', 2, 5, 1, 0, 1, 1, 0, 0, 0, 0, 'a'},
         ErrorId::script_ob_invalid_record, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode(c.doc);
        EXPECT_EQ(d.error, c.error);
        // Only cases with a position give one to check; header faults leave it 0.
        if (c.position) {
            EXPECT_EQ(d.position, c.position);
        }
    }

    // In a compressed document: 8 + the position in the expanded bytes.
    Bytes body = cat({uleb(1), uleb(201), Bytes(200, 0x80), {0xC5}});
    Bytes packed(body.size());
    const i64 n = lz::compress(body.data(), body.size(), packed.data());
    ASSERT_GT(n, 0);
    Bytes doc{'O', 'R', 'U', 'B', 'I', 'N', 2, 3};
    doc.insert(doc.end(), packed.begin(), packed.begin() + n);
    const Decoded d = decode(doc);
    EXPECT_EQ(d.error, ErrorId::script_ob_invalid_record);
    EXPECT_EQ(d.position, 8 + 203 + 1);
    // The 200 integers read before the fault stay in the target.
    EXPECT_EQ(memory::buffer(cell::node(d.block))->length(), 200u) << "what was decoded stays";
}

TEST_F(Orubin, EncoderRefusals) {
    Cell nested = run("[]");
    // The starting [] plus 1000 wrappers make 1001 nested blocks, one past the depth the decoder
    // accepts.
    for (int i = 0; i < 1000; i++) nested = block_of({nested});
    EXPECT_EQ(test::error_of([&] { orubin::encode_cp(nested); }), ErrorId::internal_too_deep);
    // Cells the collector can walk without a datatype behind them.
    for (u32 t : {type::handle, type::triple, type::event}) {
        SCOPED_TRACE(t);
        // The odd cell follows an integer in the block. Its data3 is ~0u and it names no node, so
        // only a codec check can stop it.
        const Cell v = block_of({cell::integer(1), cell::make(t, 0, 0, ~0u)});
        EXPECT_EQ(test::error_of([&] { orubin::encode_cp(v); }), ErrorId::access_no_codec);
        EXPECT_EQ(test::error_of([&] { orubin::encode(v); }), ErrorId::access_no_codec);
        // The refused cell itself is the error's first argument.
        EXPECT_EQ(cell::type_of(pending_error.args[0]), t) << "the value";
    }
}

TEST_F(Orubin, BootImages) {
    const i32 before = static_cast<i32>(memory::buffer(root_block())->length());
    const Cell obj = run("make object! [a: 1 b: 2]");
    const Cell fn = run("func [x] [x + 1]");
    orubin::BootWriter w;
    w.record(obj);
    w.record(cell::integer(7));
    Cell b = word::of_symbol(symbol::make("b"));
    // The word b is bound by hand to the object's context at index 1, so the writer must express
    // that binding by record number.
    b.data1 = obj.data1;
    b.data3 = 1;
    w.record(block_of({b}));
    // A define sets a global word but is not a record, so records() counts only the four recorded
    // values.
    w.define(word::of_symbol(symbol::make("booted")), cell::integer(42));
    w.record(fn);
    const Bytes doc = w.document();
    // Boot documents use version 1 in byte 6. Flags 13 differ from the codec document's 5.
    EXPECT_EQ(Bytes(doc.begin(), doc.begin() + 8), (Bytes{'O', 'R', 'U', 'B', 'I', 'N', 1, 13}));
    EXPECT_EQ(w.records(), 4);

    orubin::boot_load(doc.data(), doc.size(), false);
    // The literal base is where this load's records begin in the root block.
    EXPECT_EQ(orubin::literal_base(), before);
    EXPECT_EQ(static_cast<i32>(memory::buffer(root_block())->length()), before + 4) << "the define takes no place";
    EXPECT_EQ(context::global_slot(symbol::make("booted"))->data2, 42u);
    const Cell* root = memory::buffer(root_block())->cells() + before;
    EXPECT_EQ(object::class_of(root[0]), object::class_of(obj)) << "the boot image keeps class ids";
    const Cell word = memory::buffer(cell::node(root[2]))->cells()[0];
    // The decoded word must point at the context of root[0], the object this same load decoded.
    EXPECT_EQ(word.data1, root[0].data1) << "bound by record number";
    EXPECT_EQ(word.data3, 1u);
    EXPECT_TRUE(collector::enabled_q()) << "the collector's setting is put back";
    // A second load with the other flag must leave the literal base where the first one set it.
    orubin::boot_load(doc.data(), doc.size(), true);
    EXPECT_EQ(orubin::literal_base(), before) << "kept";

    // The global context gains a boot document's words before its records
    // are read, in the order the records first use them; a codec decode
    // refuses the list.
    {
        orubin::BootWriter g;
        g.record(block_of({word::of_symbol(symbol::make("boot-late")), word::of_symbol(symbol::make("Boot-Early")),
                           word::of_symbol(symbol::make("boot-late"))}));
        const Bytes gd = g.document();
        // The same bytes read as a codec document are refused because of their global word list.
        EXPECT_EQ(decode(gd, true).error, ErrorId::script_ob_invalid_record);
        // Confirms the name is absent before h is loaded, so finding it afterwards shows that h's
        // load added it.
        EXPECT_EQ(context::global_slot(symbol::make("zz-first-use")), nullptr);
        orubin::BootWriter h;
        auto unbound = [](const char* name) {
            // An unbound word: data1 is 0 and data3 is ~0u, with the symbol in data2.
            return cell::make(type::word, 0, static_cast<u32>(symbol::make(name)), ~0u);
        };
        h.record(block_of({unbound("zz-first-use"), unbound("ZZ-then"), unbound("zz-first-use")}));
        const Bytes hd = h.document();
        const i32 root_before = static_cast<i32>(memory::buffer(root_block())->length());
        orubin::boot_load(hd.data(), hd.size(), true);
        // zz-first-use is used first and ZZ-then second, so they must sit in adjacent global slots
        // in that order. The loaded words must carry those global slots as their indexes.
        const i32 first = context::find_word(context::global, symbol::make("zz-first-use"), false);
        const i32 then = context::find_word(context::global, symbol::make("ZZ-then"), false);
        EXPECT_GE(first, 0);
        EXPECT_EQ(then, first + 1);
        const Cell loaded = memory::buffer(root_block())->cells()[root_before];
        const Cell* words = memory::buffer(cell::node(loaded))->cells();
        EXPECT_EQ(words[0].data1, context::global);
        EXPECT_EQ(static_cast<i32>(words[0].data3), first);
        EXPECT_EQ(static_cast<i32>(words[1].data3), then);
    }

    struct Case {
        const char* what;
        Bytes payload;
        std::optional<ErrorId> error;
    } cases[] = {
        {"a record number past the decoded ones", {0x4F, 0x00, 0x09, 0x00}, ErrorId::script_ob_invalid_record},
        {"a record holding no context", {0x80, 0x4F, 0x00, 0x00, 0x00}, ErrorId::script_ob_invalid_record},
        {"a define into a function's context", cat({function_of(0x05, {0x00}, {0x0F, 0x00}, 1),
                                                    {0xC4, 0x4F, 0x00, 0x00, 0x00, 0x80}}),
         ErrorId::script_ob_invalid_record},
        {"a define of an integer", {0xC4, 0x80, 0x80}, ErrorId::script_ob_invalid_record},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes d = compact_doc(c.payload, {"a"});
        // The version byte is swapped, so the compact layout that compact_doc writes is read as a
        // boot document.
        d[6] = orubin::boot_version;
        EXPECT_EQ(decode(d, false).error, c.error);
    }
    // A header fault: raised when asked, else the process ends with status 1.
    const Bytes junk{'N', 'O', 'P', 'E', 0, 0, 0, 0};
    EXPECT_EQ(decode(junk, false, false).error, ErrorId::script_invalid_data);
    // EXPECT_EXIT runs the call in a child process. Here the call uses the default of its last
    // argument, so a header fault ends the child with status 1.
    EXPECT_EXIT(orubin::decode(junk.data(), junk.size(), cell::make(type::block, 0, root_block()), false,
                               cell::make(type::none)),
                ::testing::ExitedWithCode(1), "");
}

// Function bodies the boot image marks (after func, function, has or does,
// `bind` words between) can stay in the image behind stand-ins that hold
// their words, one of each. Binding a stand-in binds those words; the first
// read decodes the body with them as the bind left them. A body too small
// to be worth it is decoded with the rest.
TEST_F(Orubin, BootImageBodiesStayInTheImageUntilRead) {
    const Cell code = run(R"([
        h: func [n] [n: n + 1 print [n "more"] if n > 2 [n: n - 1] n]
        k: does [1]
    ])");
    orubin::BootWriter w;
    w.record(code);
    const Bytes doc = w.document();
    const i32 before = static_cast<i32>(memory::buffer(root_block())->length());
    orubin::boot_load(doc.data(), doc.size(), true, true);
    const Cell loaded = memory::buffer(root_block())->cells()[before];
    const Cell body = memory::buffer(cell::node(loaded))->cells()[3];
    const Cell small = memory::buffer(cell::node(loaded))->cells()[6];
    ASSERT_TRUE(memory::lazy_q(cell::node(body)));
    EXPECT_FALSE(memory::lazy_q(cell::node(small)));
    const Cell obj = run("make object! [n: 0]");
    // Binds n to the object's field while the body is still held back.
    context::bind(body, obj.data1, false);
    EXPECT_TRUE(memory::lazy_q(cell::node(body))) << "a bind reads no cells";
    // The mold reads the body's cells, which forces the first decode.
    EXPECT_EQ(test::written(body, true), "[n: n + 1 print [n \"more\"] if n > 2 [n: n - 1] n]");
    EXPECT_FALSE(memory::lazy_q(cell::node(body)));
    i32 bound = 0, global = 0;
    // Only blocks are walked into; parens are not. Each word is counted as an n bound to the
    // object or as any other word bound to the global context.
    std::function<void(Node)> walk = [&](Node n) {
        for (u32 i = 0; i < memory::buffer(n)->length(); i++) {
            const Cell c = memory::buffer(n)->cells()[i];
            if (cell::type_of(c) == type::block) walk(cell::node(c));
            else if (word::any_word_type_q(cell::type_of(c)) && word::symbol_of(c) == symbol::make("n"))
                bound += c.data1 == obj.data1;
            else if (word::any_word_type_q(cell::type_of(c))) global += c.data1 == context::global;
        }
    };
    walk(cell::node(body));
    // The body contains n seven times: n:, n, n, n, n:, n, n. The five other words are +, print,
    // if, > and -.
    EXPECT_EQ(bound, 7);
    EXPECT_EQ(global, 5) << "print, if and the operators keep their binding";
    // The same document decoded at once gives the original's values.
    Cell* at_once = stack::push(cell::make(type::block, 0, memory::alloc_cells(1)));
    // decode_image reads the whole document at once, so no body in it is held back.
    orubin::decode_image(doc.data(), doc.size(), *at_once);
    const Cell q = *memory::buffer(cell::node(*at_once))->cells();
    EXPECT_FALSE(memory::lazy_q(cell::node(memory::buffer(cell::node(q))->cells()[3])));
    Same with_original;
    EXPECT_TRUE(with_original.values(code, q)) << with_original.why;
}

// Start-up reads the boot image's commonest records (small integers, words
// bound to the global context, lists from their head, with their new-line
// markers) by a quicker reader than the general one: both make the same
// values, the original's, from small integers at the edge of their lead
// byte to lists nested past what the quick reader takes.
TEST_F(Orubin, BootImagesReadAlikeByTheQuickAndTheGeneralReader) {
    // compose/only evaluates only the top-level paren, which puts a block not at its head at that
    // spot. The inner () and ("s" 1.5) stay parens. 0, 63 and 64 span the edge of the lead byte,
    // as WhatTheEncoderWrites shows.
    const Cell code = run(R"(compose/only [
        a: 0 63 64 -1 100000 'b :c /d #e
        [x [y [z ("s" 1.5)]] () p/q/2 :p/q 'p/q p/q: []]
        f: func [x] [
            x + 1
        ] (next [skipped kept]) [none [] [[]]]
        g: func [y] [
            y: y * 2 print [y "x" 'y] if y > 3 [y: y - 1 :y] #i y
        ]
    ])");
    orubin::BootWriter w;
    w.record(code);
    const Bytes doc = w.document();
    Cell* quick = stack::push(cell::make(type::block, 0, memory::alloc_cells(1)));
    Cell* general = stack::push(cell::make(type::block, 0, memory::alloc_cells(1)));
    orubin::decode_image(doc.data(), doc.size(), *quick);
    orubin::decode(doc.data(), doc.size(), *general, false, cell::make(type::none), false);
    ASSERT_EQ(memory::buffer(cell::node(*quick))->length(), 1u);
    ASSERT_EQ(memory::buffer(cell::node(*general))->length(), 1u);
    const Cell q = *memory::buffer(cell::node(*quick))->cells();
    const Cell g = *memory::buffer(cell::node(*general))->cells();
    // Each comparison gets its own Same, because the mappings to the general reader's copy and to
    // the original cannot be shared.
    Same with_general, with_original;
    EXPECT_TRUE(with_general.values(g, q)) << with_general.why;
    EXPECT_TRUE(with_original.values(code, q)) << with_original.why;
}

// The quick reader on documents it must hand to the general one: symbol
// indexes of one, two and three bytes (a table of more than 16384 names),
// and the same document cut at every byte, where both readers give the same
// error at the same position and neither reads past the end.
TEST_F(Orubin, TheQuickBootReaderMatchesTheGeneralOneOnLargeTablesAndCutDocuments) {
    std::string text = "[a [b c] ";
    // Every 40th word, w0, w40 and so on, is preceded by a newline, so the block carries new-line
    // markers. More than 16384 names force symbol indexes of three bytes.
    for (i32 i = 0; i < 16500; i++) text += (i % 40 ? " w" : "\n w") + std::to_string(i);
    text += " [d] e]";
    // A copy is pushed so code stays a fixed pointer, which each cut can reset the stack top back
    // to.
    Cell* code = stack::push(run(text.c_str()));
    orubin::BootWriter w;
    w.record(*code);
    const Bytes doc = w.document();
    auto read = [&](const Bytes& d, bool quick) {
        Cell* target = stack::push(cell::make(type::block, 0, memory::alloc_cells(1)));
        Decoded r;
        r.error = test::error_of([&] {
            if (quick) orubin::decode_image(d.data(), d.size(), *target);
            else orubin::decode(d.data(), d.size(), *target, false, cell::make(type::none), false);
        });
        if (r.error == ErrorId::script_ob_invalid_record) r.position = static_cast<i32>(pending_error.args[0].data2);
        r.block = *target;
        return r;
    };
    {
        const Decoded q = read(doc, true), g = read(doc, false);
        ASSERT_FALSE(q.error);
        ASSERT_FALSE(g.error);
        Same with_general, with_original;
        EXPECT_TRUE(with_general.values(*memory::buffer(cell::node(g.block))->cells(),
                                        *memory::buffer(cell::node(q.block))->cells())) << with_general.why;
        EXPECT_TRUE(with_original.values(*code, *memory::buffer(cell::node(q.block))->cells())) << with_original.why;
    }
    // The cuts: every byte of the records' start and end, and a stride
    // through the long middle.
    const size_t size = doc.size();
    // Each of the first 400 and last 400 bytes is a cut, and the middle is sampled every 97 bytes.
    // In a 100000-byte document, for example, the cuts run 1 to 399, then 400, 497 and so on until
    // within 400 bytes of the end.
    for (size_t cut = 1; cut < size; cut += (cut < 400 || cut + 400 > size) ? 1 : 97) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes part(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(cut));
        const Decoded q = read(part, true), g = read(part, false);
        // Both readers must give the same error, and with script_ob_invalid_record, the same
        // position; any other outcome leaves both positions 0.
        EXPECT_EQ(q.error, g.error);
        EXPECT_EQ(q.position, g.position);
        // Drops the targets both reads pushed, so the stack does not grow with every cut.
        stack::top = code + 1;
    }
}

}  // namespace
