// Environment, process and data natives; see natives_process.h. The table
// of slots is at the bottom.
#include "interpreter/natives_process.h"

#include "interpreter/evaluator.h"
#include "interpreter/natives.h"
#include "interpreter/natives_shared.h"
#include "runtime/stack.h"
#include "io/call.h"
#include "io/io_support.h"
#include "io/os_info.h"
#include "io/simple_io.h"
#include "runtime/collector.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/platform/platform.h"
#include "runtime/stats.h"
#include "runtime/unicode.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace oru::natives {

namespace {

// A refinement is given when its entry is zero or more. A null array means none was given.
inline bool used(const i32* refinements, int i) { return refinements && refinements[i] >= 0; }
// The entry is the offset from stack::arguments of the refinement's argument. Only read it when
// used() is true.
inline Cell* ref_arg(const i32* refinements, int i) { return stack::arguments + refinements[i]; }

// The name of an environment variable: a string's text or a word's spelling.
std::string variable_name(const Cell& var) {
    // A string-like value or any word is accepted. The name is built from its text or spelling by
    // io::append_spelling.
    const u32 t = cell::type_of(var);
    if (!series::string_like_q(t) && !word::any_word_type_q(t)) expect_arg(var, "var");
    std::string name;
    io::append_spelling(var, name);
    return name;
}

// Relies on the path types, path through get_path, having contiguous type codes.
bool block_class_q(u32 t) { return t == type::block || t == type::paren || (t >= type::path && t <= type::get_path); }

}  // namespace

u32 set_env(bool, const i32*) {
    Cell* args = stack::arguments;
    const std::string name = variable_name(args[0]);
    const u32 vt = cell::type_of(args[1]);
    // Only a string! sets a value. none! removes the variable.
    if (vt != type::string && vt != type::none) expect_arg(args[1], "value");
    // A name or value holding NUL cannot be stored: nothing is set.
    if (name.find('\0') == std::string::npos) {
        if (vt == type::none) {
            // A null value asks platform::set_env to remove the variable.
            platform::set_env(name.c_str(), nullptr);
        } else {
            std::string value;
            io::append_utf8(args[1], value);
            // The value is turned into UTF-8 first. A NUL inside it leaves the variable unchanged.
            if (value.find('\0') == std::string::npos) platform::set_env(name.c_str(), value.c_str());
        }
    }
    // The value argument is returned whether or not anything was set.
    stack::set_result(args[1]);
    return 0;
}

u32 get_env(bool, const i32*) {
    const std::string name = variable_name(stack::arguments[0]);
    // The needed size first (the value's length + 1, so a variable set to
    // "" asks for 1 and is told apart from one that is not set).
    const u32 need = name.find('\0') == std::string::npos ? platform::get_env(name.c_str(), nullptr, 0) : 0;
    // A need of 0 means the variable is not set, or the name holds a NUL. Either way the result is
    // none!.
    if (need == 0) {
        stack::set_result(cell::make(type::none));
        return 0;
    }
    std::string value(need, '\0');
    const u32 length = platform::get_env(name.c_str(), value.data(), need);
    // For example, "abc" has need 4 and length 3, which keeps 3 bytes and drops the terminator. A
    // length of need or more gives an empty string.
    value.resize(length < need ? length : 0);
    stack::set_result(*io::push_text(reinterpret_cast<const u8*>(value.data()), value.size(), type::string, false));
    return 0;
}

u32 list_env(bool, const i32*) {
    stack::set_result(*os_info::push_env_map());
    return 0;
}

// call cmd /wait /show /console /shell /input in /output out /error err
u32 call(bool, const i32* refinements) {
    // The refinement indexes follow the order of the spec in the comment above.
    enum { wait_r, show_r, console_r, shell_r, input_r, output_r, error_r };
    Cell* args = stack::arguments;
    const u32 t = cell::type_of(args[0]);
    if (t != type::string && t != type::file) expect_arg(args[0], "cmd");
    // An empty command from its position runs nothing and gives 0.
    if (unicode::clip_head(args[0]) == 0) {
        stack::set_result(cell::integer(0));
        return 0;
    }
    // Each optional redirection is null when its refinement was not given.
    const Cell* in = used(refinements, input_r) ? ref_arg(refinements, input_r) : nullptr;
    const Cell* out = used(refinements, output_r) ? ref_arg(refinements, output_r) : nullptr;
    const Cell* err = used(refinements, error_r) ? ref_arg(refinements, error_r) : nullptr;
    // call::run's integer result becomes the native's result.
    const i32 r = call::run(args[0], used(refinements, wait_r), used(refinements, show_r),
                            used(refinements, console_r), used(refinements, shell_r), in, out, err);
    stack::set_result(cell::integer(r));
    return 0;
}

u32 browse(bool, const i32*) {
    Cell* args = stack::arguments;
    std::string target;
    // A target with no OS path form raises script/invalid-arg with the value.
    if (!io::os_path(args[0], target)) fire(ErrorId::script_invalid_arg, args[0]);
    // The browser is started detached and nothing waits for it. The result is unset!.
    call::start_detached(natives_process::browser_command(target));
    stack::set_result(unset::value);
    return 0;
}

u32 as(bool, const i32*) {
    Cell* args = stack::arguments;
    // The target may be a datatype! value, or a value whose own type serves as the target.
    const u32 target = cell::type_of(args[0]) == type::datatype ? datatype::get(args[0]) : cell::type_of(args[0]);
    const u32 from = cell::type_of(args[1]);
    // Block-class types may only become block-class types, and string-like ones only string-like
    // ones. For example, a string! can become a file!, but not a block!.
    const bool same = (block_class_q(target) && block_class_q(from)) ||
                      (series::string_like_q(target) && series::string_like_q(from));
    if (!same) fire(ErrorId::script_not_same_class, datatype::make(from), datatype::make(target));
    Cell result = args[1];
    // Only the type changes. The payload is kept, so the result points at the same buffer and
    // position as the value.
    cell::set_type(result, target);
    stack::set_result(result);
    return 0;
}

u32 recycle(bool, const i32* refinements) {
    // With both refinements, the collector is enabled and then disabled, so it ends disabled.
    if (used(refinements, 0) || used(refinements, 1)) {
        if (used(refinements, 0)) collector::enable(true);
        if (used(refinements, 1)) collector::enable(false);
        stack::set_result(unset::value);
        return 0;
    }
    // Without refinements, a collection runs and the result is the memory total.
    collector::recycle();
    const double total = debug::memory_stats(nullptr, 1);
    // A total above 2147483647 does not fit an integer! and is returned as a float!.
    stack::set_result(total > 2147483647.0 ? cell::float_(total) : cell::integer(static_cast<i32>(total)));
    return 0;
}

// apply func args /all /safer: a word or path names the function (a path's
// further words are refinements turned on); a function value is applied
// under the name <applied>.
u32 apply(bool, const i32* refinements) {
    Cell* args = stack::arguments;
    if (cell::type_of(args[1]) != type::block) expect_arg(args[1], "args");
    const Cell* name = nullptr;
    const Cell* path = nullptr;
    Cell fn = args[0];
    const u32 t = cell::type_of(args[0]);
    if (t == type::word || t == type::path) {
        Cell w = args[0];
        if (t == type::path) {
            path = &args[0];
            // A negative head is read as 0. A path with no words from there raises
            // script/invalid-arg.
            const i32 head = cell::head_index(args[0]) < 0 ? 0 : cell::head_index(args[0]);
            if (head >= series::abs_length_q(args[0])) fire(ErrorId::script_invalid_arg, args[0]);
            w = memory::buffer(cell::node(args[0]))->cells()[head];
            // Only a word may head the path. Its further elements go to interpreter::apply as
            // refinements.
            if (cell::type_of(w) != type::word) fire(ErrorId::script_invalid_arg, args[0]);
        }
        // The word is pushed so that name points at a stack cell for the rest of the apply.
        Cell* held = stack::push(w);
        name = held;
        fn = *interpreter::word_value(*held);
        const u32 ft = cell::type_of(fn);
        // Only callable types are applied. Any other value the word holds raises
        // script/invalid-arg with the argument.
        if (ft != type::function && ft != type::action && ft != type::native && ft != type::routine && ft != type::op)
            fire(ErrorId::script_invalid_arg, args[0]);
    }
    Cell* held_fn = stack::push(fn);
    // A non-zero pending code, such as an unwinding, is passed up without setting a result.
    if (const u32 code = interpreter::apply(*held_fn, args[1], used(refinements, 0), used(refinements, 1), name, path))
        return code;
    // The applied function's result is left on top of the data stack.
    stack::set_result(*(stack::top - 1));
    return 0;
}

}  // namespace oru::natives

namespace oru::natives_process {

namespace {

// The file-system routines take a path: a file! (or, until file!
// registers, a string!), its OS form being its text.
const Cell& path_arg(const routine::Machine* args) {
    // The first machine argument carries a cell pointer.
    const Cell& path = *args[0].cell;
    if (!series::string_like_q(cell::type_of(path))) natives::expect_arg(path, "path");
    return path;
}

}  // namespace

// Both a path with no OS form and a failed make_dir raise access/no-create with the path.
routine::Machine create_dir(const routine::Machine* args, i32) {
    const Cell path = path_arg(args);
    std::string os;
    if (!io::os_path(path, os) || !simple_io::make_dir(os.c_str())) fire(ErrorId::access_no_create, path);
    stack::set_last(unset::value);
    return routine::Machine{.integer = 0};
}

// Both a path with no OS form and a failed change raise access/cannot-open with the path.
routine::Machine set_current_dir(const routine::Machine* args, i32) {
    const Cell path = path_arg(args);
    std::string os;
    if (!io::os_path(path, os) || !platform::set_current_dir(os.c_str())) fire(ErrorId::access_cannot_open, path);
    stack::set_last(unset::value);
    return routine::Machine{.integer = 0};
}

routine::Machine exists_q(const routine::Machine* args, i32) {
    std::string os;
    // A path with no OS form counts as not existing rather than raising.
    const bool exists = io::os_path(path_arg(args), os) && simple_io::file_exists_q(os.c_str());
    stack::set_last(logic::make(exists));
    // The result is set as a logic! and also returned as 1 or 0.
    return routine::Machine{.integer = exists ? 1 : 0};
}

routine::Machine os_info(const routine::Machine*, i32) {
    // os_info::push_os_info leaves its object on the data stack. The cell is copied and the stack
    // top restored before the copy becomes the result.
    Cell* saved = stack::top;
    const Cell info = *os_info::push_os_info();
    stack::top = saved;
    stack::set_last(info);
    return routine::Machine{.integer = 0};
}

std::vector<std::string> browser_command(const std::string& target) {
    std::vector<std::string> argv;
    // A set, non-empty BROWSER variable takes precedence.
    if (const char* b = std::getenv("BROWSER"); b && *b) {
        // A list of browsers separated by ":" names the first to try.
        std::string first(b);
        // A value without ':' is kept whole. For example, "firefox:chromium" gives "firefox".
        first = first.substr(0, first.find(':'));
        // The first entry may hold a program with arguments, which split_command turns into argv.
        argv = call::split_command(first);
    }
    // When BROWSER is unset, empty, or splits to nothing, xdg-open is used.
    if (argv.empty()) argv = {"xdg-open"};
    // The target is always the last argument.
    argv.push_back(target);
    return argv;
}

// Pairs each native with its slot in the native table, and hands the list to provide_all.
void register_all() {
    using namespace natives;
    // ORDER NATIVES: the slots are named in natives.h.
    constexpr Provided entries[] = {
        {slot::set_env, set_env}, {slot::get_env, get_env}, {slot::list_env, list_env},
        {slot::as, natives::as}, {slot::call, natives::call}, {slot::browse, browse},
        {slot::recycle, natives::recycle}, {slot::apply, natives::apply},
    };
    provide_all(entries);
}

}  // namespace oru::natives_process
