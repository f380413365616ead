// The GUI console's C++ side: print hooks, caret blink time, ask loop and
// the choice of front end (see gui_console.h).
#include "console/gui_console.h"

#include "interpreter/natives_eval.h"
#include "interpreter/trace.h"
#include "interpreter/unwind.h"
#include "runtime/console.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/error_ids.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace oru::gui_console {

namespace {

using routine::Machine;

Machine set_result(const Cell& v) {
    stack::set_last(v);
    return Machine{.integer = 0};
}

// --- Print hooks ----------------------------------------------------------------

// The reused string of the text hook: a cell of the slot table (a root of
// the collector), with the table it was made in, so that a runtime started
// again makes its own.
i32 buffer_slot = 0;
Node buffer_table = 0;

// A field of an object by name; null when v is no object or lacks it.
// Valid until the next allocation.
const Cell* field_of(const Cell& v, i32 sym) {
    if (cell::type_of(v) != type::object) return nullptr;
    const Node ctx = object::context_of(v);
    const i32 i = context::find_word(ctx, sym, false);
    return i < 0 ? nullptr : object::field_value(ctx, i);
}

// gui-console-ctx/terminal/vprint, or none when the console is not there.
Cell vprint_function() {
    const i32 ctx_sym = symbol::make("gui-console-ctx");
    const i32 terminal_sym = symbol::make("terminal");
    const i32 vprint_sym = symbol::make("vprint");
    const Cell* ctx = context::global_slot(ctx_sym);
    if (!ctx) return none::value;
    const Cell* terminal = field_of(*ctx, terminal_sym);
    if (!terminal) return none::value;
    const Cell* fn = field_of(*terminal, vprint_sym);
    if (!fn || cell::type_of(*fn) != type::function) return none::value;
    return *fn;
}

// Leniently decoded UTF-8: each byte that starts no valid sequence becomes
// U+FFFD, so text from anywhere prints.
std::string lenient_utf8(const char* text, size_t n) {
    std::string out;
    out.reserve(n);
    const u8* p = reinterpret_cast<const u8*>(text);
    const u8* end = p + n;
    while (p < end) {
        if (*p < 0x80) {
            out.push_back(static_cast<char>(*p++));
            continue;
        }
        i32 cp = 0;
        const u8* next = unicode::fast_decode_utf8_char(p, end, &cp);
        if (!next || next <= p || cp < 0) {
            out.append("\xEF\xBF\xBD");
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(next - p));
        p = next;
    }
    return out;
}

}  // namespace

void oru_print_gui(const Cell* value, bool new_line) {
    if (!stack::ready() || cell::type_of(*value) != type::string) return;
    // The console's printing is language code: it needs room on both stacks.
    if (stack::end - stack::top < 80 || stack::frame_end - stack::frame_top < 60)
        fire(ErrorId::internal_stack_overflow);
    Cell* const base = stack::top;
    Cell* text = stack::push(*value);  // kept where the collector sees it
    const Cell fn = vprint_function();
    if (cell::type_of(fn) != type::function) {
        stack::top = base;
        return;
    }
    const Cell name = stack::word(symbol::make("vprint"));
    Cell args[2] = {*text, logic::make(new_line)};
    const natives::OutsideCall call = natives::call_from_outside(fn, name, args, 2);
    stack::top = base;
    // A fault of the console's own printing must not make every print fail
    // (the report of that failure would fail too): it is told on standard
    // error and the text stays on standard output.
    if (call.failed)
        std::fprintf(stderr, "*** the console could not show printed text: %s\n", error_id_name(call.error));
}

void rs_print_gui(const char* text, int length, bool new_line) {
    if (!stack::ready() || !text) return;
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    // Decoding allocates: the bytes are copied out of wherever they lie.
    const std::string utf8 = lenient_utf8(text, n);
    if (buffer_table != slot_table::live_block() || !buffer_slot) {
        buffer_table = slot_table::live_block();
        buffer_slot = buffer_table ? slot_table::add(unset::value) : 0;
        if (!buffer_slot) return;
    }
    Cell* const base = stack::top;
    Cell* str = stack::push(*slot_table::get(buffer_slot));
    if (cell::type_of(*str) == type::string) {
        memory::set_tail(memory::buffer(cell::node(*str)), 0);
        unicode::load_utf8_into(reinterpret_cast<const u8*>(utf8.data()), static_cast<i32>(utf8.size()), *str,
                                nullptr);
    } else {
        const Node node = unicode::load(reinterpret_cast<const u8*>(utf8.data()), static_cast<i32>(utf8.size()));
        *str = cell::make(type::string, 0, node);
    }
    str->data1 = 0;  // index 0
    *slot_table::get(buffer_slot) = *str;
    oru_print_gui(str, new_line);
    stack::top = base;
}

Machine add_gui_print(const Machine*, i32) {
    // Once: the lists themselves say whether this start-up added them (a
    // runtime's shutdown empties them).
    if (!dyn_print::has(oru_print_gui)) dyn_print::add(oru_print_gui, rs_print_gui);
    return set_result(unset::value);
}

void remove_gui_print() {
    dyn_print::remove(oru_print_gui, rs_print_gui);
    buffer_slot = 0;
    buffer_table = 0;
}

// --- Front end ------------------------------------------------------------------

FrontEnd choose_front_end(int argc, const char* const* argv, int stdin_fd) {
    bool cli = false, gui = false, script = false;
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            script = i + 1 < argc;
            break;
        }
        if (std::strncmp(a, "--", 2) != 0) {
            script = true;
            break;
        }
        if (std::strcmp(a, "--cli") == 0) cli = true;
        if (std::strcmp(a, "--gui") == 0) gui = true;
    }
    if (gui) return FrontEnd::gui_required;
    if (script || cli) return FrontEnd::terminal;
    struct stat st;
    if (fstat(stdin_fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode)))
        return FrontEnd::terminal;
    return FrontEnd::gui;
}

}  // namespace oru::gui_console
