// libFuzzer target for the evaluator: the input bytes choose an Oru program.
//
// The bytes are read one decision at a time by a grammar (eval_grammar.cpp)
// that writes program text: calls of every native, action, operator,
// function and routine the global context holds at start-up (the library's
// words among them, so that a new one joins by itself; their specs give the
// arguments and refinements), but those that reach outside the process or
// wait (eval_fuzz_lists.h), arguments from a table of literal generators
// (one row per datatype, matching the argument's types or deliberately
// not), paths into the fields of pairs, points, tuples, times, dates and
// emails, read and written, control constructs with break, continue,
// return, exit and throw at any level,
// self-modifying code, `do` of generated source text, nested reduce/compose,
// and parse with rules from every keyword (captures, collect and keep,
// edits, parens that edit, leave or parse again). An exhausted input answers
// 0 to every decision, and 0 is always the simplest answer, so every input
// gives a finite program.
//
// Each program runs three times, each on a runtime put back to its start-up
// globals: directly under the harness's own try frame, then inside
// `try [...]`, then directly again on the evaluator's general road alone
// (every road off in interpreter::roads_chosen_off, as ORU_EVAL_GENERAL=1
// sets it, and put back after). Every run has the same step and OS-memory budget
// (runtime/budget.h, and parse's own step budget) that only this harness
// sets; a run that spends one stops with the harness's own throw, which no
// catch point of the language stops. Language errors are expected. A
// finding is a crash, a sanitizer report, a hang past the budget
// (libFuzzer's -timeout), state a run leaves behind (frames, cells on the
// data stack, the mold-cycle stack, tracing, collection held off), an error
// dropped while it unwinds, an error lost: the `try` run answering anything
// but an error with the id the direct run raised, or the roads parting: a
// statement of the general road's run ending otherwise than in the direct
// run (on the fast roads), with another value or error (molded: id,
// arguments, near, where, stack depth) or other printed text. How deep a
// recursion gets before a stack overflows is the roads' to differ on (the
// fast roads open fewer frames in places): from the first statement that
// overflows or comes to a stack's end on either road, and from the first
// that spends the budget on either (the general road is slower), the roads
// are not compared. When the roads part, the program runs again with each
// road off alone (roads.h), and the finding names the roads whose being off
// makes the run agree with the general road's: the road the difference
// needs. Under ORU_EVAL_GENERAL=1 every run is on the general road and the
// third is left out; under ORU_EVAL_OFF the direct run has those roads off.
//
// The runtime runs on a thread of its own with the large stack the
// interpreter needs (as the oru executable runs it). ORU_GC_STRESS=1 runs
// every program (the general road's run too) with a collection at each
// series allocation, with smaller budgets, and once more without stress:
// each statement must end alike in the direct run under stress and in that
// one, with the same value or error (molded) and the same printed text.
// ORU_FUZZ_PRINT=1 prints each program and its outcomes on standard error;
// ORU_FUZZ_PROGRAM=file runs the statements of the file (one a line) in
// place of the generated ones, to shrink a finding by hand into a script
// test (several programs separated by lines `---` for several inputs run
// in one process, the n-th for the n-th input). ORU_FUZZ_MARK_ROAD=name marks what is printed while that road is on
// (a difference planted in this harness alone, to show the per-road
// re-run). The replay driver (replay_main.cpp) feeds the committed corpus to
// the same entry point in every CI run.
#include "eval_grammar.h"
#include "interpreter_thread.h"
#include "boot/boot.h"
#include "codecs/lexer.h"
#include "runtime/actions.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives.h"
#include "interpreter/natives_output.h"
#include "interpreter/parse.h"
#include "interpreter/roads.h"
#include "interpreter/trace.h"
#include "runtime/stack.h"
#include "runtime/budget.h"
#include "runtime/collector.h"
#include "runtime/console.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "runtime/unicode.h"
#include "runtime/words.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using namespace oru;

namespace {

#include "eval_fuzz_lists.h"  // varying_callables

// ---------------------------------------------------------------------------
// Running a program

// The harness's own throw when a run spends its budget: below the
// interpreter's codes, so every catch point of the language passes it on.
constexpr u32 budget_spent = 0x0B0D6E75;

struct Limits {
    u64 steps;
    u64 os_room;   // bytes above what the runtime held at start-up
    double seconds;  // a step count can hide costly steps (a long series moved at each)
};

u64 os_at_start = 0;
Limits limits{8000, u64{32} << 20, 2.0};

// Steps are given in chunks, so that the clock is read now and then.
constexpr u64 step_chunk = 256;
u64 steps_allowed = 0;
u64 steps_given = 0;
double run_started = 0;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void give_steps() {
    const u64 more = std::min(step_chunk, steps_allowed - steps_given);
    steps_given += more;
    budget::steps_left = more;
}

void start_budget(u64 steps) {
    steps_allowed = steps;
    steps_given = 0;
    give_steps();
    budget::os_bytes = os_at_start + limits.os_room;
    // parse counts its own steps (its loops never pass the evaluator's);
    // spent, it raises internal/limit-hit, as every later parse of the run.
    parse::step_budget = static_cast<i64>(steps) * 8;
    run_started = now();
}

void end_budget() {
    budget::steps_left = ~u64{0};
    budget::os_bytes = 0;
    parse::step_budget = -1;
}

// budget::spent: more steps while the run has steps and time left, else the
// harness's throw.
void on_budget_spent() {
    if (budget::steps_left == 0 && steps_given < steps_allowed && now() - run_started < limits.seconds)
        return give_steps();
    end_budget();
    throw SystemThrow{budget_spent};
}

bool print_programs = false;
// ORU_FUZZ_PROGRAM names a file of statements, one a line, run in place of
// what the input would write (to try a finding's program as it is shrunk).
// A line `---` ends one program and starts the next: the n-th program is
// run for the n-th input of the process, so that a finding that needs an
// earlier input's run (what it left in memory) can be shrunk as a pair. A
// file of one program runs it for every input.
std::vector<std::vector<std::string>> given_programs;
size_t inputs_run = 0;

// Whether a given program calls a callable whose answers vary from run to
// run (as the grammar marks the programs it writes): a word spelled as one
// of them, between delimiters.
bool calls_varying(const std::vector<std::string>& program) {
    static constexpr std::string_view delimiters = " \t[]()/:'\"{}";
    for (const std::string& line : program) {
        size_t i = 0;
        while (i < line.size()) {
            const size_t start = line.find_first_not_of(delimiters, i);
            if (start == std::string::npos) break;
            size_t stop = line.find_first_of(delimiters, start);
            if (stop == std::string::npos) stop = line.size();
            const std::string_view word(line.data() + start, stop - start);
            for (const char* name : varying_callables)
                if (word == name) return true;
            i = stop;
        }
    }
    return false;
}

Cell try_name;
Cell try_native;  // held by the snapshot of the global values
Node snapshot = 0;  // the global context's values at start-up
i32 snapshot_length = 0;

bool start_last_lf = false;
// The class id counter at start-up: class-of answers it for new objects.
i32 start_class_id = 0;

// Library state held inside the system object, which the snapshot shares
// rather than copies: the reactivity tables (a run stopped by the budget
// inside a propagation leaves its queue behind). One block, evaluated after
// the globals are put back.
constexpr const char* library_reset_text =
    "system/reactivity/relations: head system/reactivity/relations "
    "clear system/reactivity/relations clear system/reactivity/queue";
Node library_reset = 0;

void mark_snapshot() {
    if (snapshot) collector::mark_values(&snapshot);
    if (library_reset) collector::mark_values(&library_reset);
}

// Copies the global values (start-up state) into a rooted block.
void take_snapshot() {
    const Node g = context::global;
    snapshot_length = context::length(g);
    snapshot = memory::alloc_cells(snapshot_length);
    collector::register_marker(mark_snapshot);
    SeriesBuffer* s = memory::buffer(snapshot);
    std::memcpy(memory::cells_for_write(s), context::values(g), sizeof(Cell) * static_cast<size_t>(snapshot_length));
    memory::set_tail(s, s->head + static_cast<u32>(sizeof(Cell)) * static_cast<u32>(snapshot_length));
}

// Puts the global context back as start-up left it: its values, series
// among them as fresh copies (a program may have changed the one it held),
// and every word added since unset; the new-line flag of the last print and
// the class id counter (class-of shows it).
void restore_globals() {
    natives::last_lf_q = start_last_lf;
    object::set_last_class_id(start_class_id);
    const Node g = context::global;
    const i32 n = context::length(g);
    for (i32 i = 0; i < n; i++) {
        Cell v = i < snapshot_length ? memory::buffer(snapshot)->cells()[i] : Cell{type::unset, 0, 0, 0};
        if (i < snapshot_length && series::series_q(cell::type_of(v))) {
            Cell* held = stack::push(v);
            v = *actions::copy(held, held, nullptr, true, nullptr);
            stack::pop(1);
        }
        context::values(g)[i] = v;
    }
    if (library_reset) {
        Cell* code = stack::push(memory::buffer(library_reset)->cells()[0]);
        interpreter::eval_block_throwing(*code, true);
        stack::top = code;
    }
}

// Printing keeps the text (as the units of its buffer) for the statement
// that prints it, up to printed_limit bytes, and reads all of it, so that a
// stale buffer is still touched.
constexpr size_t printed_limit = 4000;
std::string* print_sink = nullptr;

// ORU_FUZZ_MARK_ROAD=name: while that road is on, each printed text gets a
// mark, so that every program that prints parts from the general road's
// run and the difference needs that road alone. It shows the per-road
// re-run on a finding (tests/fuzz/findings/) with the evaluator untouched:
// only this harness reads it. 0: no mark.
u32 marked_road = 0;

void capture_print(const Cell* value, bool new_line) {
    SeriesBuffer* s = memory::buffer(cell::node(*value));
    const u32 unit = s->unit();
    const i32 count = series::abs_length_q(*value) - cell::head_index(*value);
    const u8* p = s->head_ptr() + static_cast<u32>(cell::head_index(*value)) * unit;
    const size_t bytes = count > 0 ? static_cast<size_t>(count) * unit : 0;
    volatile u8 sum = 0;
    for (size_t i = 0; i < bytes; i++) sum = static_cast<u8>(sum + p[i]);
    if (!print_sink) return;
    const size_t room = printed_limit - std::min(printed_limit, print_sink->size());
    print_sink->append(reinterpret_cast<const char*>(p), std::min(bytes, room));
    if (marked_road && !(interpreter::roads_off & marked_road) && print_sink->size() < printed_limit)
        *print_sink += " (marked road on)";
    if (new_line && print_sink->size() < printed_limit) *print_sink += '\n';
}

struct Outcome {
    enum End { completed, raised, stopped } end = completed;
    ErrorId id{};
    bool error_kept = true;  // the raised error reached the try frame
    bool is_error = false;   // the completed value is an error!
    bool at_limit = false;   // the statement reached the end of a stack (see near_limit)
    ErrorId value_id{};
    std::string shape;       // the completed value or the raised error molded, when asked for
    std::string printed;     // what the statement printed
};

const char* end_name(Outcome::End e) {
    return e == Outcome::completed ? "completed" : e == Outcome::raised ? "raised" : "stopped";
}

std::string listing(const std::vector<std::string>& statements) {
    std::string text;
    for (const std::string& s : statements) text += s + "\n";
    return text;
}

[[noreturn]] void finding(const std::string& what, const std::vector<std::string>& statements) {
    std::fprintf(stderr, "\n*** eval_fuzz finding: %s\n--- program (one statement a line):\n%s---\n", what.c_str(),
                 listing(statements).c_str());
    std::fflush(stderr);
    std::abort();
}

// The value molded (/all/flat, its first mold_limit characters), or the id
// of the error molding it raised.
constexpr i32 mold_limit = 2000;

std::string shape_of(Cell* value) {
    Cell* const base = stack::top;
    Cell* const args = stack::arguments;
    CallFrame* const frames = stack::frame_top;
    std::string shape;
    stack::mark_try(try_name);
    try {
        Cell* buffer = stack::push();
        string::make_at(*buffer, 64);
        Cell part = cell::integer(mold_limit);
        actions::mold(value, buffer, {.all = true, .flat = true, .part = &part}, mold_limit);
        i32 length = -1;
        const u8* utf8 = unicode::to_utf8(*buffer, &length);
        shape.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    } catch (const SystemThrow& t) {
        if (t.code != throw_code::error) throw;
        shape = std::string("<mold raised ") + error_id_name(pending_error.id) + ">";
    }
    stack::frame_top = frames;
    stack::arguments = args;
    stack::top = base;
    return shape;
}

// Whether a statement came to the end of the data or the frame stack: the
// last limit_cells cells and limit_frames frames of the two stacks are
// filled with a mark before it runs and looked at after it. A stack
// overflow always writes there (the frame that fills the frame stack; the
// error pushed near the data stack's end, which the overflow lowers by 5
// cells), even when the statement catches it, and so does a statement that
// comes within that many cells or frames of an overflow without one.
constexpr i32 limit_cells = 64;
constexpr i32 limit_frames = 32;
constexpr Cell limit_cell{0x5EA1C0DEu, 0x5EA1C0DEu, 0x5EA1C0DEu, 0x5EA1C0DEu};
constexpr CallFrame limit_frame{0x5EA1C0DEu, 0x5EA1C0DEu, 0, 0, 0x5EA1C0DEu};

void mark_limits() {
    for (Cell* c = stack::end - limit_cells; c < stack::end; c++) *c = limit_cell;
    for (CallFrame* f = stack::frame_end - limit_frames; f < stack::frame_end; f++) *f = limit_frame;
}

bool near_limit() {
    for (const Cell* c = stack::end - limit_cells; c < stack::end; c++)
        if (std::memcmp(c, &limit_cell, sizeof(Cell)) != 0) return true;
    for (const CallFrame* f = stack::frame_end - limit_frames; f < stack::frame_end; f++)
        if (std::memcmp(f, &limit_frame, sizeof(CallFrame)) != 0) return true;
    return false;
}

// Runs one statement (a block on the data stack) under a try frame of the
// harness, as the `try` native would hold it, and puts both stacks back.
// With `shape`, the completed value is molded.
Outcome run_statement(const Cell& statement, const std::vector<std::string>& program, bool shape) {
    Cell* const base = stack::top;
    Cell* const args = stack::arguments;
    CallFrame* const frames = stack::frame_top;
    Outcome o;
    print_sink = &o.printed;
    mark_limits();
    stack::mark_try(try_name);
    stack::push(Cell{type::unset, 0, 0, 0});  // the result slot
    try {
        interpreter::eval_block_throwing(statement, true);
        const Cell& value = *stack::arguments;
        if (error::error_q(value)) {
            o.is_error = true;
            o.value_id = error_id_of(value);
        }
        if (shape) o.shape = shape_of(stack::arguments);
    } catch (const SystemThrow& t) {
        if (t.code == throw_code::error) {
            o.end = Outcome::raised;
            o.id = pending_error.id;
            const Cell* last = stack::last_pushed();
            o.error_kept = error::error_q(*last) && error_id_of(*last) == o.id;
            if (shape && o.error_kept) o.shape = shape_of(const_cast<Cell*>(last));
        } else if (t.code == budget_spent) {
            o.end = Outcome::stopped;
            // The frames above the try frame are still open: close them as
            // an error's unwinding would, putting function contexts back.
            while (stack::frame_top > frames + 1) stack::unwind_drop();
        } else {
            char what[80];
            std::snprintf(what, sizeof what, "system throw %08X got past the try frame", t.code);
            finding(what, program);
        }
    }
    if (o.end != Outcome::stopped) {
        if (interpreter::tracing || interpreter::trace_run) finding("tracing left on", program);
        if (cycles::depth() != 0) finding("mold-cycle entries left on the stack", program);
        // `recycle/off` turns collection off on purpose: put it back on for
        // the next program. Any other road that leaves it off is a finding.
        if (!collector::enabled_q()) {
            const bool asked = std::any_of(program.begin(), program.end(), [](const std::string& line) {
                return line.find("recycle") != std::string::npos;
            });
            if (!asked) finding("collection left off", program);
            collector::enable(true);
        }
        if (o.end == Outcome::completed && stack::frame_top != frames + 1) finding("frames left open", program);
        // eval_block leaves its closed frame's result slot above the
        // value: anything more is a cell some native failed to drop.
        if (o.end == Outcome::completed && stack::top != stack::arguments + 2)
            finding("cells left on the data stack", program);
        if (o.end == Outcome::raised && stack::frame_top != frames) finding("an error left frames open", program);
        // What try gives back is the error cell the unwinding pushed.
        if (o.end == Outcome::raised && !o.error_kept) finding("the raised error was dropped while unwinding", program);
    }
    o.at_limit = near_limit();
    stack::frame_top = frames;
    stack::arguments = args;
    stack::top = base;
    stack::throw_origin = nullptr;
    interpreter::pending = 0;
    interpreter::set_tracing(false);
    interpreter::trace_run = false;
    runtime.pending_code = 0;
    cycles::reset();
    collector::enable(true);
    print_sink = nullptr;
    return o;
}

// How a program is run.
struct Mode {
    bool held;     // each statement inside `try [...]`
    bool stress;   // a collection at each series allocation
    bool shapes;   // the statements' values molded
    u32 off;       // the evaluator's roads turned off (all_roads: the general road alone)
};

// Loads the statements (each as a block) and runs them one after the
// other on the start-up globals, until one spends the budget.
std::vector<Outcome> run(const std::vector<std::string>& program, Mode mode, u64 steps) {
    const bool held = mode.held;
    restore_globals();
    const bool stressed = collector::set_stress(mode.stress);
    // roads_chosen_off is what ORU_EVAL_GENERAL=1 and ORU_EVAL_OFF set;
    // set_tracing brings roads_off in step (and run_statement's
    // set_tracing(false) after each statement keeps it so).
    const u32 was_off = interpreter::roads_chosen_off;
    interpreter::roads_chosen_off = was_off | mode.off;
    interpreter::set_tracing(false);
    std::string text;
    for (const std::string& s : program) text += (held ? "[try [" : "[") + s + (held ? "\n]]\n" : "\n]\n");
    Cell* const base = stack::top;
    Cell* code = stack::push(Cell{type::none, 0, 0, 0});
    CallFrame* const frames = stack::frame_top;
    stack::mark_try(try_name);
    try {
        i32 used = 0;
        lexer::scan(code, reinterpret_cast<const u8*>(text.data()), static_cast<i32>(text.size()), lexer::Mode{},
                    &used);
        context::bind(*code, context::global, false);
    } catch (const SystemThrow&) {
        finding(std::string("the grammar wrote a program that does not load: ") + error_id_name(pending_error.id),
                program);
    }
    stack::frame_top = frames;
    stack::top = code + 1;
    std::vector<Outcome> outcomes;
    start_budget(steps);
    const i32 count = series::abs_length_q(*code);
    if (count != static_cast<i32>(program.size()))
        finding("the program did not load as one block a statement", program);
    for (i32 i = 0; i < count; i++) {
        Cell* statement = stack::push(*block::rs_abs_at_for_write(*code, i));
        // The native itself, not the word: the program may change the word.
        if (held) *block::rs_abs_at_for_write(*statement, 0) = try_native;
        outcomes.push_back(run_statement(*statement, program, mode.shapes));
        stack::top = statement;
        if (outcomes.back().end == Outcome::stopped) break;
        // One overflow is all a program gets: unwinding thousands of
        // frames is slow, and the next would only repeat it.
        const Outcome& o = outcomes.back();
        if ((o.end == Outcome::raised && o.id == ErrorId::internal_stack_overflow) ||
            (o.is_error && o.value_id == ErrorId::internal_stack_overflow))
            break;
    }
    end_budget();
    collector::set_stress(stressed);
    interpreter::roads_chosen_off = was_off;
    interpreter::set_tracing(false);
    stack::top = base;
    return outcomes;
}

void print_outcome(const Outcome& o) {
    std::fprintf(stderr, "%s", end_name(o.end));
    if (o.end == Outcome::raised)
        std::fprintf(stderr, " %s%s", error_id_name(o.id), o.error_kept ? "" : " (error value lost)");
    if (o.is_error) std::fprintf(stderr, " error! %s", error_id_name(o.value_id));
    if (o.at_limit) std::fprintf(stderr, " (at a stack's end)");
}

void print_outcomes(const char* label, const std::vector<Outcome>& outcomes) {
    std::fprintf(stderr, "=== %s\n", label);
    for (size_t i = 0; i < outcomes.size(); i++) {
        std::fprintf(stderr, "%zu: ", i + 1);
        print_outcome(outcomes[i]);
        if (!outcomes[i].shape.empty()) std::fprintf(stderr, " => %s", outcomes[i].shape.c_str());
        if (!outcomes[i].printed.empty()) std::fprintf(stderr, " printed \"%s\"", outcomes[i].printed.c_str());
        std::fprintf(stderr, "\n");
    }
}

std::string statement_label(size_t i) { return "statement " + std::to_string(i + 1) + ": "; }

// Each statement's error in the direct run must come out of `try` as an
// error! with the same id; nothing gets past `try`.
void compare_held(const std::vector<Outcome>& direct, const std::vector<Outcome>& held,
                  const std::vector<std::string>& program) {
    for (size_t i = 0; i < direct.size() && i < held.size(); i++) {
        const Outcome& d = direct[i];
        const Outcome& h = held[i];
        if (h.end == Outcome::raised) finding(statement_label(i) + "an error got past try", program);
        if (d.end == Outcome::stopped || h.end == Outcome::stopped) return;
        if (d.end != Outcome::raised) continue;
        // A statement at the data stack's limit may overflow sooner in try.
        if (h.is_error && h.value_id == ErrorId::internal_stack_overflow) return;
        if (!h.is_error || h.value_id != d.id)
            finding(statement_label(i) + "error lost: the direct run raised " + error_id_name(d.id) +
                        ", try answered " + (h.is_error ? error_id_name(h.value_id) : "no error"),
                    program);
    }
}

std::string ending(const Outcome& o) {
    return o.end == Outcome::raised ? std::string("raised ") + error_id_name(o.id) : "completed";
}

bool overflowed(const Outcome& o) {
    return (o.end == Outcome::raised && o.id == ErrorId::internal_stack_overflow) ||
           (o.is_error && o.value_id == ErrorId::internal_stack_overflow);
}

// Two runs of a program that must end each statement alike, with the same
// value or error molded and the same printed text: the first difference
// ("" when none), `one` and `other` naming the runs ("under collector
// stress", "without it"). The comparison ends at the first statement that
// spent the budget in either run, and with `to_limit` at the first that
// overflowed or came to a stack's end in either.
std::string difference(const std::vector<Outcome>& a, const std::vector<Outcome>& b, const char* one,
                       const char* other, bool to_limit) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        const Outcome& x = a[i];
        const Outcome& y = b[i];
        if (x.end == Outcome::stopped || y.end == Outcome::stopped) return {};
        if (to_limit && (x.at_limit || y.at_limit || overflowed(x) || overflowed(y))) return {};
        const std::string label = statement_label(i);
        if (x.end != y.end || (x.end == Outcome::raised && x.id != y.id))
            return label + one + " it " + ending(x) + ", " + other + " " + ending(y);
        if (x.shape != y.shape)
            return label + one + " its " + (x.end == Outcome::raised ? "error" : "value") + " is " + x.shape + ", " +
                   other + " " + y.shape;
        if (x.printed != y.printed)
            return label + one + " it printed \"" + x.printed + "\", " + other + " \"" + y.printed + "\"";
    }
    return {};
}

void compare_alike(const std::vector<Outcome>& a, const std::vector<Outcome>& b, const char* one,
                   const char* other, bool to_limit, const std::vector<std::string>& program) {
    const std::string d = difference(a, b, one, other, to_limit);
    if (!d.empty()) finding(d, program);
}

// The run under collector stress and the plain one: a value kept where the
// collector does not see it shows up as a difference.
void compare_stressed(const std::vector<Outcome>& stressed, const std::vector<Outcome>& plain,
                      const std::vector<std::string>& program) {
    compare_alike(stressed, plain, "under collector stress", "without it", false, program);
}

// The run on the general road and the run on the fast roads (the direct
// run): their values and errors molded carry id, arguments, near, where and
// stack depth. How deep a recursion gets before a stack overflows may
// differ (the fast roads open fewer frames in places): from the first
// statement that overflowed or came to a stack's end on either road nothing
// is compared, since what it leaves behind (a counter, a printed line, a
// series grown at each level) may differ too. A run that spent its budget
// (the general road is slower) ends the comparison as well.
// The roads whose being off alone makes the program's run agree with the
// general road's: each road off in turn (beside those already off), the
// run compared as compare_general compares. One line a road is printed,
// then the roads found, which the finding names.
std::string roads_needed(const std::vector<std::string>& program, const std::vector<Outcome>& general, bool stress) {
    std::string needed;
    std::fprintf(stderr, "--- each road off alone:\n");
    for (u32 r = 0; r < interpreter::road_count; r++) {
        const interpreter::Road road = static_cast<interpreter::Road>(r);
        if (interpreter::roads_chosen_off & interpreter::road_bit(road)) continue;
        const std::vector<Outcome> one = run(program, Mode{false, stress, true, interpreter::road_bit(road)}, limits.steps);
        const bool alike =
            difference(general, one, "on the general road", "on the fast roads", true).empty();
        std::fprintf(stderr, "%-16s off: %s\n", interpreter::road_name(road), alike ? "alike" : "still differs");
        if (alike) needed += std::string(needed.empty() ? "" : ", ") + interpreter::road_name(road);
    }
    return needed.empty() ? "no one road alone" : needed;
}

void compare_general(const std::vector<Outcome>& general, const std::vector<Outcome>& fast,
                     const std::vector<std::string>& program, bool stress) {
    const std::string d = difference(general, fast, "on the general road", "on the fast roads", true);
    if (d.empty()) return;
    finding(d + " (the difference needs: " + roads_needed(program, general, stress) + ")", program);
}

void run_program(const u8* data, size_t size) {
    eval_grammar::Program written = eval_grammar::write(data, size);
    const size_t nth = inputs_run++;
    const bool given = !given_programs.empty();
    static const std::vector<std::string> none_given;
    // One program given is run for every input; of several, an input past
    // the last runs no statement.
    const std::vector<std::string>& program = !given                      ? written.statements
                                              : given_programs.size() == 1 ? given_programs[0]
                                              : nth < given_programs.size() ? given_programs[nth]
                                                                           : none_given;
    const bool varying = given ? calls_varying(program) : written.varying;
    if (print_programs) std::fprintf(stderr, "=== program\n%s", listing(program).c_str());

    const bool stress = collector::stress();
    // Under ORU_EVAL_GENERAL=1 every run is on the general road already.
    const bool roads = !interpreter::general_only();
    // The direct run's values are molded, to be compared with the general
    // road's (and under stress with a plain run's).
    const std::vector<Outcome> direct = run(program, Mode{false, stress, true, 0}, limits.steps);
    // The try runs take a few more steps than the direct ones: the try's
    // own block and call.
    const std::vector<Outcome> held =
        run(program, Mode{true, stress, false, 0}, limits.steps + 16 * static_cast<u64>(program.size()));
    std::vector<Outcome> plain;
    if (stress) plain = run(program, Mode{false, false, true, 0}, limits.steps);
    std::vector<Outcome> general;
    if (roads) general = run(program, Mode{false, stress, true, interpreter::all_roads}, limits.steps);
    if (print_programs) {
        print_outcomes(roads ? "direct (fast roads)" : "direct", direct);
        print_outcomes("in try", held);
        if (stress) print_outcomes("without collector stress", plain);
        if (roads) print_outcomes("general road", general);
    }
    if (varying) return;
    compare_held(direct, held, program);
    if (stress) compare_stressed(direct, plain, program);
    if (roads) compare_general(general, direct, program, stress);
}

// ---------------------------------------------------------------------------
// The interpreter's thread

// x87 arithmetic as the oru executable sets it: double precision, every
// exception masked.
void set_float_control() {
#if defined(__x86_64__) || defined(__i386__)
    const unsigned short control = 0x27F;
    asm volatile("fldcw %0" : : "m"(control));
#endif
}

void start_runtime() {
    // write-stdout and the console's raw output write straight to standard
    // output, past the print hooks: it goes to /dev/null, so that a program
    // still runs them but writes nothing outside the process.
    if (const int null_fd = ::open("/dev/null", O_WRONLY); null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    set_float_control();
    natives_output::register_all();
    runtime_init();
    root_allocation = false;
    boot::define_base();
    dyn_print::remove(natives_output::stdout_hook, nullptr);
    dyn_print::add(capture_print, nullptr);
    collector::enable(true);
    try_name = stack::word(symbol::make("try"));
    eval_grammar::collect_vocabulary();
    eval_grammar::check_literal_rows();
    take_snapshot();
    {
        Cell* code = stack::push(Cell{type::none, 0, 0, 0});
        i32 used = 0;
        lexer::scan(code, reinterpret_cast<const u8*>(library_reset_text),
                    static_cast<i32>(std::strlen(library_reset_text)), lexer::Mode{}, &used);
        context::bind(*code, context::global, false);
        library_reset = memory::alloc_cells(1);
        SeriesBuffer* s = memory::buffer(library_reset);
        memory::cells_for_write(s)[0] = *code;
        memory::set_tail(s, s->head + static_cast<u32>(sizeof(Cell)));
        stack::top = code;
    }
    start_last_lf = natives::last_lf_q;
    start_class_id = object::last_class_id();
    try_native = *context::global_slot(symbol::make("try"));
    os_at_start = memory::record.total;
    budget::spent = on_budget_spent;
    print_programs = std::getenv("ORU_FUZZ_PRINT") != nullptr;
    if (std::getenv("ORU_FUZZ_VOCABULARY")) eval_grammar::print_vocabulary();
    if (const char* name = std::getenv("ORU_FUZZ_MARK_ROAD")) {
        std::string bad;
        if (!interpreter::roads_named(name, marked_road, bad) || std::strchr(name, ',')) {
            std::fprintf(stderr, "ORU_FUZZ_MARK_ROAD: \"%s\" is not one road's name\n", name);
            std::exit(2);
        }
    }
    if (const char* path = std::getenv("ORU_FUZZ_PROGRAM")) {
        std::ifstream file(path);
        given_programs.emplace_back();
        for (std::string line; std::getline(file, line);) {
            if (line == "---") given_programs.emplace_back();
            else if (!line.empty()) given_programs.back().push_back(line);
        }
    }
    // Every allocation collects under stress: smaller programs go as far.
    if (collector::stress()) limits = Limits{3000, u64{16} << 20, 5.0};
}

// The runtime, started on the interpreter's thread.
void start_eval() {
    start_runtime();
    // Programs never reach files or the network: the file and HTTP services
    // behind file! and url! actions are taken out, so those actions raise.
    url::services = url::Services{};
}

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return fuzz::library_leak_suppressions; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_interpreter_thread("eval_fuzz", start_eval, run_program);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;  // longer inputs only make longer programs
    fuzz::run_on_interpreter_thread(data, size);
    return 0;
}
