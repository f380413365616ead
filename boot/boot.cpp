// The least boot program: the library decoded from the boot image and
// evaluated, then the console's launch.
#include "boot/boot.h"
#include "boot/image.h"
#include "boot/library_binding.h"
#include "boot/library_modules.h"
#include "boot/routines.h"

#include "console/gui_console.h"
#include "console/terminal.h"
#include "codecs/orubin.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives.h"
#include "interpreter/natives_eval.h"
#include "interpreter/natives_output.h"
#include "interpreter/roads.h"
#include "runtime/stack.h"
#include "runtime/calls.h"
#include "runtime/collector.h"
#include "runtime/console.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "view/backend/camera.h"
#include "view/backend/clipboard.h"
#include "view/backend/draw/pass.h"
#include "view/backend/text/rich_text.h"
#include "view/backend/language.h"
#include "runtime/runtime.h"
#include "runtime/system_object.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace oru::boot {

namespace {

// The text of an ASCII string! (a module's name).
std::string ascii_of(const Cell& s) {
    SeriesBuffer* b = memory::buffer(cell::node(s));
    const u32 unit = b->unit();
    std::string out;
    for (i32 i = cell::head_index(s); i < series::abs_length_q(s); i++)
        out.push_back(static_cast<char>(string::get_char(b->head_ptr() + static_cast<size_t>(i) * unit, unit)));
    return out;
}

// Runs the image's module records, root-block indexes base to base +
// records - 1, in order. Module code runs once: the code cache and the
// pure-call table would only note blocks that never run again, so those
// roads are held off meanwhile.
void run_modules(i32 base, i32 records) {
    const interpreter::RoadsHeldOff roads(interpreter::road_bit(interpreter::Road::code_cache) |
                                          interpreter::road_bit(interpreter::Road::pure_call) |
                                          interpreter::road_bit(interpreter::Road::pure_block));
    for (i32 i = 0; i < records; i++) {
        // A module record: [file-name code]. The root block is fixed: its
        // cells never move.
        const Cell* record = memory::buffer(root_block())->cells() + base + i;
        const bool pair = cell::type_of(*record) == type::block && series::abs_length_q(*record) == 2;
        const Cell name = pair ? *block::rs_abs_at(*record, 0) : none::value;
        const Cell code = pair ? *block::rs_abs_at(*record, 1) : none::value;
        if (cell::type_of(name) != type::string || cell::type_of(code) != type::block) {
            // The generator writes nothing else: the program itself is damaged.
            console::flush();
            std::fprintf(stderr, "*** Error: the boot image's record %d is no library module\n", i + 1);
            std::fflush(stderr);
            _exit(uncaught_error_status);
        }
        run_module(code, ascii_of(name).c_str());
    }
}

}  // namespace

void load_image() {
    const bool root_mode = root_allocation;
    root_allocation = true;
    // event! is registered where the GUI engine's start-up will register
    // it; its datatype word is among the image's defines.
    event::init();
    // The GUI backend's getters, send-event and wait's loop pass stand by:
    // they act only once a window layer runs.
    gui::install_language_side();
    gui::install_clipboard();
    gui::camera::install();
    // The drawing stands by too: drawing into an image needs no display.
    gui::draw::install();
    // Rich text too: its layouts measure with no display.
    gui::text::install();
    reset_library_binding();
    // The image is the program's own: its function bodies can stay in it.
    orubin::boot_load(image_bytes, image_size, false, true);
    record_first_arguments();
    root_allocation = root_mode;
}

void run_library() {
    const bool root_mode = root_allocation;
    root_allocation = false;
    const bool collecting = collector::enable(true);
    const i32 base = orubin::literal_base();
    const i32 records = series::abs_length_q(cell::make(type::block, 0, root_block())) - base;
    routines::begin_boot();
    // Functions the modules make keep their bodies' sources until first used
    // (checked in stress mode and in debug builds: the sources stay as made).
#ifdef NDEBUG
    function::check_deferred_sources(collector::stress_set());
#else
    function::check_deferred_sources(true);
#endif
    function::defer_bodies = true;
    run_modules(base, records);
    function::defer_bodies = false;
    routines::end_boot();
    function::check_deferred_sources_now();
    bind_library();
    // bind_library watched the sources it read.
    function::guard_deferred_sources(true);
    // Before any script can replace a part of it.
    gui::note_library_dispatch();
    dyn_print::add(natives_output::stdout_hook, nullptr);
    terminal::track_output();
    const Cell* runner = context::global_slot(symbol::make("do-file"));
    natives::script_runner = runner ? *runner : none::value;
    collector::enable(collecting);
    root_allocation = root_mode;
}

void define_base() {
    load_image();
    run_library();
}

namespace {

// The console's start-up, system/console/launch, when the library made it:
// it runs the script named on the command line or the console itself.
bool console_launch() {
    const Cell* slot = system_object::select({"console", "launch"});
    if (!slot || cell::type_of(*slot) != type::function) return false;
    const Cell fn = *slot;
    const Cell name = word::load("launch");
    Cell* saved = stack::top;
    stack::mark(name, function::context_of(fn));
    function::init_locals(function::count_locals(function::spec_of(fn), 0, false));
    interpreter::call_handler(fn);
    stack::unwind_func();
    stack::top = saved;
    return true;
}

// The GUI console's start-up, _gui-front-end, when the program has it: true
// when the GUI console ran.
bool gui_launch(bool required) {
    const Cell* slot = context::global_slot(symbol::make("_gui-front-end"));
    if (!slot || cell::type_of(*slot) != type::function) return false;
    const Cell fn = *slot;
    Cell* const base = stack::top;
    Cell* const arguments = stack::arguments;
    CallFrame* const frames = stack::frame_top;
    const Cell name = stack::word(symbol::make("_gui-front-end"));
    stack::mark_native(name);
    stack::push(unset::value);  // the frame's result slot
    Cell args[1] = {logic::make(required)};
    const Cell answer = natives::call_actor(fn, name, args, 1);
    stack::frame_top = frames;
    stack::arguments = arguments;
    stack::top = base;
    return cell::type_of(answer) == type::logic && logic::get(answer);
}

}  // namespace

int launch() {
    // The GUI console unless --cli, a script, or input from a pipe or file
    // say otherwise (--gui asks for it by name).
    const auto front_end = gui_console::choose_front_end(runtime.argc - 1, runtime.argv + 1, 0);
    if (front_end != gui_console::FrontEnd::terminal &&
        gui_launch(front_end == gui_console::FrontEnd::gui_required))
        return 0;
    if (console_launch()) return 0;
    console::flush();
    std::fprintf(stderr, "*** Error: the boot image has no system/console/launch\n");
    std::fflush(stderr);
    return uncaught_error_status;
}

}  // namespace oru::boot
