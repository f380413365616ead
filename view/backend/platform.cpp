// The routines of system/view/platform.
#include "view/backend/platform.h"

#include "runtime/stack.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/ownership.h"
#include "runtime/words.h"
#include "io/io_support.h"
#include "runtime/platform/platform.h"
#include "view/backend/classes.h"
#include "view/backend/controls/scroller.h"
#include "view/backend/dpi.h"
#include "view/backend/face_access.h"
#include "view/backend/view_values.h"
#include "view/backend/draw/pass.h"
#include "view/backend/events.h"
#include "view/backend/font.h"
#include "view/backend/init.h"
#include "view/backend/requesters/requesters.h"
#include "view/backend/text/rich_text.h"
#include "view/backend/utils.h"
#include "view/backend/views.h"

#include <sys/stat.h>

#include <string>

namespace oru::gui::platform {

// Stays null until the draw engine installs it; draw_image reaches the null check only after
// ruling out an image with no width or height, so an empty image never raises not-done.
void (*do_draw)(const Cell& image, const Cell& commands) = nullptr;

namespace {

// Every routine here ends through this: the value goes into the result slot through
// stack::set_last, and the returned Machine carries integer 0.
Machine set_result(const Cell& v) {
    stack::set_last(v);
    return Machine{.integer = 0};
}

// Reads the call frame without a bounds check, so each index must match the argument's place in
// the routine's spec.
const Cell& arg(i32 i) { return stack::arguments[i]; }

[[noreturn]] void not_done() { fire(ErrorId::internal_not_done); }

// Field n of a face object; none when the object is shorter.
Cell face_field_of(const Cell& face, i32 n) {
    // The size check comes before the read, so n equal to the size answers none; for example, a
    // face of 3 fields asked for field 3 gives none.
    if (cell::type_of(face) != type::object || object::get_size(face) <= n) return none::value;
    return *object::field_value(object::context_of(face), n);
}

// Whether a face's type word is `name`.
bool face_type_is(const Cell& face, const char* name) {
    const Cell t = face_field_of(face, face_field::type);
    const u32 k = cell::type_of(t);
    if (k != type::word && k != type::lit_word) return false;
    // Only a positive id from symbol::find is compared; any other answer gives false. Both sides
    // are compared through symbol::canonical, so symbols with the same canonical form match.
    const i32 id = symbol::find(name);
    return id > 0 && symbol::canonical(word::symbol_of(t)) == symbol::canonical(id);
}

// The low byte becomes the first tuple byte: 0x00336699 gives 153.102.51.
Cell rgb_tuple(uint32_t bgr) {
    const u8 bytes[3] = {u8(bgr & 0xFF), u8((bgr >> 8) & 0xFF), u8((bgr >> 16) & 0xFF)};
    return tuple::make(bytes, 3);
}

// Both the backend's own started flag and wl::running must hold; the routines below use this to
// turn into no-ops or neutral answers before start-up.
bool started() { return backend().started && wl::running(); }

}  // namespace

Machine make_null_handle(const Machine*, i32) { return set_result(handle::make(0, handle::klass::null)); }

Machine fetch_all_screens(const Machine*, i32) {
    // Stays empty when the backend has not started, so the answer is then an empty block.
    std::vector<Screen> screens;
    if (started()) screens = gui::fetch_all_screens();
    Cell* top = stack::top;
    Cell* out = block::push_only(i32(screens.size()));
    for (const Screen& s : screens) {
        // Each screen gets a nested block with room for four values, filled in order: offset pair,
        // size pair, scale float and monitor handle.
        Cell* one = block::make_in(out, 4);
        const Cell entry = *one;
        block::rs_append(entry, pair::make(s.offset.x, s.offset.y));
        block::rs_append(entry, pair::make(s.size.x, s.size.y));
        block::rs_append(entry, cell::float_(s.scale));
        block::rs_append(entry, handle::make(s.monitor, handle::klass::monitor));
    }
    // The block is copied out before stack::top goes back, because the restore frees the slots
    // pushed above it.
    const Cell result = *out;
    stack::top = top;
    return set_result(result);
}

Machine get_current_screen(const Machine*, i32) {
    // A monitor handle of value 0 answers when the backend has not started.
    return set_result(handle::make(started() ? current_screen() : 0, handle::klass::monitor));
}

Machine get_screen_size(const Machine*, i32) {
    // Before start-up the default wl::Point is used.
    wl::Point p = started() ? screen_size_logical() : wl::Point{};
    return set_result(pair::make(p.x, p.y));
}

Machine size_text(const Machine*, i32) {
    const Cell face = arg(0), value = arg(1);
    Cell text;
    const u32 t = cell::type_of(value);
    // A string argument is measured as given; none means the face's own text field; any other type
    // fires invalid-type.
    if (t == type::string) text = value;
    else if (t == type::none) text = face_field_of(face, face_field::text);
    else fire(ErrorId::script_invalid_type, datatype::make(t));
    // A face whose text field is not a string, such as none, answers none instead of a size.
    if (cell::type_of(text) != type::string) return set_result(none::value);
    double width = 0, height = 0;
    gui::text_size(face, text, width, height);
    return set_result(point::make2D(width, height));
}

Machine on_change_facet(const Machine*, i32) {
    // The last two arguments are passed as integers read from their data2 words.
    gui::update_facet(arg(0), arg(1), arg(2), arg(3), arg(4), i32(arg(5).data2), i32(arg(6).data2));
    return set_result(none::value);
}
// The native text of a field, area or drop-down into the face's `text`:
// a new string the face owns.
Machine update_text(const Machine*, i32) {
    const Cell face = arg(0);
    const wl::Hwnd h = started() ? gui::face_handle(face) : 0;
    // The face is left unchanged and none answers when the backend has not started, the face has
    // no handle, or the handle is not a live window of this backend.
    if (!h || !wl::is_window(h) || !gui::backend_window(h)) return set_result(none::value);
    const std::string text = wl::get_window_text(h);
    Cell* const top = stack::top;
    // The face is held in a stack slot across the string load, and it is read back through that
    // slot afterwards.
    Cell* owner = stack::push(face);
    Cell* s = string::load(reinterpret_cast<const u8*>(text.data()), i32(text.size()), string::encoding::utf8);
    // The text is stored only when the face has a text field. Ownership is then set so that later
    // changes to the string are reported to the face under the word text.
    if (Cell* t = gui::field_at(*owner, gui::face::text)) *t = *s;
    ownership::set(*s, *owner, stack::word(symbol::make("text")));
    // Restoring the top drops both the pushed face and the loaded string from the stack.
    stack::top = top;
    return set_result(none::value);
}
Machine update_font(const Machine*, i32) {
    gui::update_font(arg(0), i32(arg(1).data2));
    return set_result(none::value);
}

Machine update_para(const Machine*, i32) {
    gui::update_para(arg(0), i32(arg(1).data2));
    return set_result(none::value);
}
Machine destroy_view(const Machine*, i32) {
    gui::destroy_view(arg(0), logic::get(arg(1)));
    return set_result(none::value);
}

Machine detach_image(const Machine*, i32) {
    const Cell img = arg(0);
    ownership::unbind(img);
    return set_result(none::value);
}

Machine update_view(const Machine*, i32) {
    const Cell v = arg(0);
    const u32 t = cell::type_of(v);
    if (t == type::block) {
        // Every value from the head to the end must be an object before any update is made, so a
        // bad value fires with its type and leaves all views untouched.
        const i32 len = series::abs_length_q(v);
        for (i32 i = cell::head_index(v); i < len; i++) {
            const u32 k = cell::type_of(*block::rs_abs_at(v, i));
            if (k != type::object) fire(ErrorId::script_invalid_type, datatype::make(k));
        }
        gui::update_views(v);
        return set_result(none::value);
    }
    if (t != type::object) fire(ErrorId::script_invalid_type, datatype::make(t));
    // A screen face is accepted but not updated.
    if (!face_type_is(v, "screen")) gui::update_view(v);
    return set_result(none::value);
}

Machine refresh_window(const Machine*, i32) {
    // Before start-up nothing happens, and unset still answers.
    if (started()) gui::refresh_window(handle::value_of(arg(0)));
    return set_result(unset::value);
}

Machine redraw(const Machine*, i32) {
    // The face must have a handle and the backend must be started.
    if (const wl::Hwnd h = face_handle(arg(0)); h && started()) gui::redraw(h);
    return set_result(unset::value);
}

Machine show_window(const Machine*, i32) {
    if (started()) gui::show_window(handle::value_of(arg(0)));
    return set_result(none::value);
}

// Without a started backend no window can be made: the handle is 0, as
// for a window that could not be made.
Machine make_view(const Machine*, i32) {
    const wl::Hwnd h = started() ? gui::make_view(arg(0), handle::value_of(arg(1))) : 0;
    return set_result(handle::make(h, handle::klass::window));
}

// Nothing happens to an image without pixels. Otherwise the image is drawn
// into, its cached device copy dropped, and its owners told that all of it
// changed, through the owner notification itself: a poke outside the image
// would only raise an out-of-range error.
Machine draw_image(const Machine*, i32) {
    const Cell img = arg(0), commands = arg(1);
    if (image::width_of(img) == 0 || image::height_of(img) == 0) return set_result(unset::value);
    if (!do_draw) not_done();
    // The image is held in a stack slot while do_draw runs. The value used afterwards is read back
    // from that slot.
    Cell* kept = stack::push(img);
    do_draw(*kept, commands);
    const Cell drawn = *kept;
    // Only an image with a record has a device copy to mark.
    if (image::record_of(drawn)) image_backend::mark_modified(image::record_of(drawn));
    // The count is every pixel: a 4x3 image reports 12 changed.
    series::notify(drawn, words::word::change, nullptr, 0,
                   i32(image::width_of(drawn) * image::height_of(drawn)));
    return set_result(unset::value);
}

// Draws on the pass that the face's window has open for a `drawing` event;
// nothing outside one.
Machine draw_face(const Machine*, i32) {
    // A face without a handle does nothing.
    if (const wl::Hwnd h = face_handle(arg(0))) draw::draw_face(h, arg(1));
    return set_result(unset::value);
}

Machine do_event_loop(const Machine*, i32) {
    const bool no_wait = logic::get(arg(0));
    // Without a started backend no message can arrive: a blocking loop
    // would never end.
    if (!started()) return set_result(logic::make(false));
    // The answer is what do_events returns, as a logic value; no_wait is passed on unchanged.
    return set_result(logic::make(do_events(no_wait)));
}

Machine exit_event_loop(const Machine*, i32) {
    // Only wl::running is checked here, not the backend's started flag.
    if (wl::running()) gui::exit_event_loop();
    return set_result(unset::value);
}

// The filters of a filter block: its values in pairs of a name and its
// patterns; every value must be a string or a file (a lone last name has
// no patterns and is left out).
std::vector<requesters::Filter> make_filter(const Cell& list) {
    std::vector<std::string> texts;
    const i32 len = series::abs_length_q(list);
    for (i32 i = cell::head_index(list); i < len; i++) {
        const Cell v = *block::rs_abs_at(list, i);
        const u32 t = cell::type_of(v);
        // The first value that is neither a string nor a file fires invalid-arg with that value,
        // before any filter is built.
        if (t != type::string && t != type::file) fire(ErrorId::script_invalid_arg, v);
        std::string s;
        io::append_utf8(v, s);
        texts.push_back(std::move(s));
    }
    std::vector<requesters::Filter> filters;
    // Texts pair off from the front: ["Text" "*.txt" "All"] gives one filter, Text with *.txt, and
    // drops "All".
    for (size_t i = 0; i + 1 < texts.size(); i += 2) filters.push_back({texts[i], texts[i + 1]});
    return filters;
}

namespace {

// A text argument's UTF-8, or "" for any other value.
std::string text_arg(const Cell& v) {
    std::string s;
    const u32 t = cell::type_of(v);
    if (t == type::string || t == type::file) io::append_utf8(v, s);
    return s;
}

// A folder name made absolute from the current directory.
std::string absolute(const std::string& dir) {
    // A path starting with "/" is kept as it is.
    if (!dir.empty() && dir[0] == '/') return dir;
    std::string cwd = oru::platform::get_current_dir();
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    // The current directory always ends in "/": with cwd "/work", "." and "./" give "/work/", and
    // "a/" gives "/work/a/".
    return dir == "./" || dir == "." ? cwd : cwd + dir;
}

Cell* push_file(const std::string& path) {
    return io::push_text(reinterpret_cast<const u8*>(path.data()), path.size(), type::file, false);
}

// The answer of a file or folder dialog: none when cancelled; one file, or
// with multi a block of every file chosen, however many.
Machine path_result(const requesters::Answer& a, bool multi) {
    if (!a.ok || a.paths.empty()) return set_result(none::value);
    Cell* top = stack::top;
    if (!multi) {
        // Without multi, only the first path is answered, even if the dialog returned several.
        const Cell f = *push_file(a.paths[0]);
        stack::top = top;
        return set_result(f);
    }
    Cell* out = block::push_only(i32(a.paths.size()));
    for (const std::string& p : a.paths) {
        Cell* f = push_file(p);
        block::rs_append(*out, *f);
        // Moving the top back to the file's own slot drops it once appended, so each path reuses
        // one slot above the block.
        stack::top = f;
    }
    const Cell result = *out;
    stack::top = top;
    return set_result(result);
}

}  // namespace

Machine request_file(const Machine*, i32) {
    requesters::Request r;
    // Arguments: 0 title, 1 name, 2 filter block, 3 save, 4 multi. Without a filter block the
    // default filters apply.
    if (cell::type_of(arg(2)) == type::block) r.filters = make_filter(arg(2));
    else r.filters = requesters::default_filters();
    r.kind = logic::get(arg(3)) ? requesters::Kind::save_file : requesters::Kind::open_file;
    r.multi = logic::get(arg(4));
    // Only a string titles the dialog; a file value there leaves the title empty.
    r.title = cell::type_of(arg(0)) == type::string ? text_arg(arg(0)) : std::string();
    // The name splits at its last "/" into the folder shown first and the
    // name filled in; a bare name is filled in over the current directory,
    // and the name of a folder is where the dialog starts.
    const std::string name = text_arg(arg(1));
    struct stat st;
    // With cwd "/work": an existing folder "docs" starts in "/work/docs/"; "a/b.txt" starts in
    // "/work/a/" with "b.txt" filled in; "b.txt" fills in the name alone. The stat looks at the
    // absolute path.
    if (!name.empty() && stat(absolute(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        r.dir = absolute(name.back() == '/' ? name : name + "/");
    } else if (const size_t cut = name.rfind('/'); cut != std::string::npos) {
        r.dir = absolute(name.substr(0, cut + 1));
        r.name = name.substr(cut + 1);
    } else {
        r.name = name;
    }
    return path_result(requesters::run(r), r.multi);
}

Machine request_dir(const Machine*, i32) {
    requesters::Request r;
    r.kind = requesters::Kind::folder;
    r.title = cell::type_of(arg(0)) == type::string ? text_arg(arg(0)) : std::string();
    // A given folder always gets a trailing "/" before it is made absolute.
    if (const std::string dir = text_arg(arg(1)); !dir.empty()) r.dir = absolute(dir.back() == '/' ? dir : dir + "/");
    r.keep = logic::get(arg(3));
    requesters::Answer a = requesters::run(r);
    // The chosen folder always ends in "/": "/work/a" becomes "/work/a/", and an empty path
    // becomes "/".
    if (a.ok && !a.paths.empty() && (a.paths[0].empty() || a.paths[0].back() != '/')) a.paths[0] += '/';
    return path_result(a, false);
}

Machine request_font(const Machine*, i32) {
    requesters::Request r;
    r.kind = requesters::Kind::font;
    r.mono = logic::get(arg(2));
    const Cell selected = arg(1);
    // The selected font is read only when it is an object that reaches the style slot; otherwise
    // the dialog starts from a monospace-matched Courier New at 11 points.
    if (cell::type_of(selected) == type::object && object::get_size(selected) > font_slot::style) {
        const Node ctx = object::context_of(selected);
        const Cell name = *object::field_value(ctx, font_slot::name);
        const Cell size = *object::field_value(ctx, font_slot::size);
        const Cell style = *object::field_value(ctx, font_slot::style);
        r.family = text_arg(name);
        // An empty or non-text name falls back to the backend's font name, and to "Sans" when that
        // is empty too.
        if (r.family.empty()) r.family = backend().font_name.empty() ? "Sans" : backend().font_name;
        const u32 st = cell::type_of(size);
        // A float size is truncated, so 10.7 gives 10. Any other type, or a result of 0 or less,
        // falls back to the backend's font size, or 9.
        r.points = st == type::integer ? i32(size.data2) : st == type::float_ ? i32(cell::get_float(size)) : 0;
        if (r.points <= 0) r.points = backend().font_size > 0 ? backend().font_size : 9;
        const i32 bold = symbol::make("bold"), italic = symbol::make("italic");
        // A style matches when it is that word itself, or a block holding that word; other values
        // in the block are skipped.
        const auto has = [&](i32 sym) {
            const u32 t = cell::type_of(style);
            if (t == type::word || t == type::lit_word)
                return symbol::canonical(word::symbol_of(style)) == symbol::canonical(sym);
            if (t != type::block) return false;
            const i32 len = series::abs_length_q(style);
            for (i32 i = cell::head_index(style); i < len; i++) {
                const Cell w = *block::rs_abs_at(style, i);
                const u32 k = cell::type_of(w);
                if ((k == type::word || k == type::lit_word) &&
                    symbol::canonical(word::symbol_of(w)) == symbol::canonical(sym))
                    return true;
            }
            return false;
        };
        r.weight = has(bold) ? 700 : 400;
        r.italic = has(italic);
    } else {
        r.family = requesters::match_family("Courier New", true);
        r.points = 11;
    }
    const requesters::Answer a = requesters::run(r);
    const Cell font = arg(0);
    // A cancelled dialog, or a font argument that is not an object reaching the style slot,
    // answers none. Otherwise argument 0 is changed in place and returned.
    if (!a.ok || cell::type_of(font) != type::object || object::get_size(font) <= font_slot::style)
        return set_result(none::value);
    // The font is held in a stack slot while the name string is loaded, and its context is read
    // through that slot each time.
    Cell* kept = stack::push(font);
    Cell* name = string::load_utf8_checked(reinterpret_cast<const u8*>(a.family.data()), i32(a.family.size()));
    *object::field_value(object::context_of(*kept), font_slot::name) = *name;
    *object::field_value(object::context_of(*kept), font_slot::size) = cell::integer(a.points);
    // Bold only at weight 700 exactly; neither bold nor italic leaves the
    // style as it was.
    const bool bold = a.weight == 700;
    if (bold || a.italic) {
        Cell style;
        if (bold && a.italic) {
            // Both styles together become the block [bold italic].
            Cell* blk = block::push_only(2);
            word::make_in(symbol::make("bold"), *blk);
            word::make_in(symbol::make("italic"), *blk);
            style = *blk;
        } else {
            style = word::of_symbol(symbol::make(bold ? "bold" : "italic"));
        }
        *object::field_value(object::context_of(*kept), font_slot::style) = style;
    }
    const Cell result = *kept;
    return set_result(result);
}

Machine text_box_metrics(const Machine*, i32) {
    const Cell box = arg(0);
    // Only a rich-text face is accepted; any other fires face-type with that face's type value.
    if (!face_type_is(box, "rich-text")) fire(ErrorId::script_face_type, face_field_of(box, face_field::type));
    // The third argument is passed as an integer from its data2 word.
    return set_result(text::metrics(box, arg(1), i32(arg(2).data2)));
}

Machine update_scroller(const Machine*, i32) {
    // Before start-up the scroller is left untouched.
    if (started()) scroller::update(arg(0), i32(arg(1).data2));
    return set_result(unset::value);
}

Machine set_dark_mode(const Machine*, i32) {
    const Cell face = arg(0);
    const bool dark = logic::get(arg(1));
    // The last flag tells the backend whether the face is a window.
    if (wl::Hwnd h = face_handle(face); h && started()) gui::set_dark_mode(h, dark, face_type_is(face, "window"));
    return set_result(unset::value);
}

Machine support_dark_mode(const Machine*, i32) {
    // Answers false before start-up without asking the backend.
    return set_result(logic::make(started() && gui::support_dark_mode()));
}

// The drawing is Cairo's in memory on either device choice: there is no
// device to rebuild.
Machine toggle_gpu(const Machine*, i32) { return set_result(unset::value); }

Machine gui_start(const Machine*, i32) {
    std::string error;
    // A failed start fires cannot-open, carrying the error text from init as a string.
    if (!init(error)) {
        const std::string text = error;
        fire(ErrorId::access_cannot_open,
             *string::load_utf8_checked(reinterpret_cast<const u8*>(text.data()), i32(text.size())));
    }
    const Backend& b = backend();
    Cell* top = stack::top;
    Cell* out = block::push_only(7);
    block::rs_append(*out, cell::integer(b.metrics_dpi));
    block::rs_append(*out, pair::make(b.scroller.x, b.scroller.y));
    // Each colour is converted from its BGR word into an r.g.b tuple.
    block::rs_append(*out, rgb_tuple(b.text_color));
    block::rs_append(*out, rgb_tuple(b.window_color));
    block::rs_append(*out, rgb_tuple(b.panel_color));
    const std::string name = b.font_name;
    Cell* text = string::load_utf8_checked(reinterpret_cast<const u8*>(name.data()), i32(name.size()));
    block::rs_append(*out, *text);
    block::rs_append(*out, cell::integer(b.font_size));
    const Cell result = *out;
    // Restoring the top drops the block and the name string from the stack once the block is
    // copied into result.
    stack::top = top;
    return set_result(result);
}

}  // namespace oru::gui::platform
