// Making a face's native window: its class and styles from the face's
// kind, flags, options, para and parent, the window itself, then its
// content. Faces are read by field position; the offset is turned into a
// point2D! in place before anything else.
//
// The window is made inside a DPI scope of its parent, left however the
// making ends. Filling a made window may fail (a bad `rate`, a control's
// content): the window is then destroyed with its face slot freed before
// the error goes on, so no half-made window is left behind.
#include "view/backend/views.h"
#include "view/backend/render/device.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "view/backend/base.h"
#include "view/backend/classes.h"
#include "view/backend/controls/button.h"
#include "view/backend/controls/calendar.h"
#include "view/backend/camera.h"
#include "view/backend/controls/combo.h"
#include "view/backend/controls/edit.h"
#include "view/backend/controls/list.h"
#include "view/backend/controls/menu.h"
#include "view/backend/controls/progress.h"
#include "view/backend/controls/scroller.h"
#include "view/backend/controls/slider.h"
#include "view/backend/controls/tab_panel.h"
#include "view/backend/dpi.h"
#include "view/backend/face_access.h"
#include "view/backend/font.h"
#include "view/backend/init.h"
#include "view/backend/utils.h"
#include "view/backend/view_values.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace oru::gui {

namespace {

// The clipboard's owner window, or 0. fill sets it to the first window face made while
// main_window() answers 0. Because main_window() checks that the window still exists, the next
// window face takes over once this one is gone. A window whose filling fails is taken off here
// before it is destroyed.
wl::Hwnd the_main_window = 0;

// A face type added through register_face_class. When view_style meets a kind it has no case for,
// it looks up the face's `type` word here and takes the class name, both styles and the id from
// the entry.
struct ExtraClass {
    std::string word;
    std::string class_name;
    uint32_t ex_style, style, id;
};
std::vector<ExtraClass> extra_classes;

// Matches the face's `type` word against each registered word by canonical symbol, so the
// comparison ignores case. Each registered word is turned into a symbol again on every lookup.
// When several entries share a word, the first registered one wins. A `type` that is not a word
// matches nothing.
const ExtraClass* extra_class_of(const Cell& face) {
    const Cell t = value(face, face::type);
    if (!word::any_word_type_q(cell::type_of(t))) return nullptr;
    const i32 sym = symbol::canonical(word::symbol_of(t));
    for (const ExtraClass& e : extra_classes)
        if (symbol::canonical(symbol::make_nocase(e.word.c_str())) == sym) return &e;
    return nullptr;
}

// Buttons and the BUTTON class's own styles.
constexpr uint32_t bs_multiline = 0x2000, bs_pushlike_autocheck = 0x1003, bs_auto3state = 6, bs_autocheckbox = 3,
                   bs_radiobutton = 4, bs_groupbox = 7;
constexpr uint32_t es_autohscroll = 0x80, es_password = 0x20, es_nohidesel = 0x100;
constexpr uint32_t area_style = 0x210044, area_plain_style = 0x100180;
constexpr uint32_t list_style = 0x300101, drop_down_style = 0x242, drop_list_style = 0x203;
constexpr uint32_t pbs_vertical = 4, tbs_vertical = 0x402, sbs_vertical = 1, calendar_style = 0x190;

// The check state to set: 2 for a tri-state check whose data is none, 0 for none otherwise, the
// logic value for a logic!, and 1 for any other value. For example, data of 5 gives 1, and a plain
// check with data none gives 0.
uint32_t check_state(Kind k, uint32_t flags, const Cell& data) {
    const u32 t = cell::type_of(data);
    if (k == Kind::check && (flags & face_flag::tri_state) && t == type::none) return 2;
    if (t == type::none) return 0;
    if (t == type::logic) return logic::get(data) ? 1 : 0;
    return 1;
}

// The two sides of a size: a pair!'s integers or a point2D!'s floats.
void read_size(const Cell& size, double& w, double& h) {
    // Any type other than pair! or point2D! reads as 0x0, so a missing size makes a zero-sized
    // window unless a later step replaces it.
    w = h = 0;
    if (cell::type_of(size) == type::pair) w = pair::x_of(size), h = pair::y_of(size);
    else if (cell::type_of(size) == type::point2D) w = point::get(size, 0), h = point::get(size, 1);
}

// Offsets take the same two forms as sizes and are read the same way.
void read_offset(const Cell& offset, double& x, double& y) { read_size(offset, x, y); }

// A value that is not a string gives empty text, so the window has no title or caption.
std::string text_of(const Cell& v) { return cell::type_of(v) == type::string ? utf8(v) : std::string(); }

// The window slots a window face starts from, its resources let go.
void init_window_slots(wl::Hwnd h) {
    // A window face can be made on a window whose data still holds another face's native object,
    // frame offsets, sizing state, resources and render record. All of these are cleared before
    // the menu bar and the base window are set up.
    wl::WindowData* d = wl::window_data(h);
    if (!d) return;
    d->native = nullptr;
    d->inner = 0;
    d->closes_natively = false;
    wl::set_long(h, slot::frame_offsets, 0);
    wl::set_long(h, slot::sizing, 0);
    release(static_cast<NativeObject*>(d->resources));
    d->resources = nullptr;
    render::free_render_record(h);
}

// A window's outer size for a client size at the current scale; a menu bar
// is outside the client area, so it adds its height.
wl::Point outer_size(double w, double h, const ViewStyle& v) {
    // Scales the client size to pixels first and then grows the rectangle by the frame. For
    // example, a 400x300 client at a scale of 1.5 asks for 600x450, and the frame is added on top
    // of that.
    wl::Rect r{0, 0, dpi_scale(w), dpi_scale(h)};
    wl::adjust_window_rect_ex(r, v.style, v.ex_style, v.menu_bar);
    return {r.width(), r.height()};
}

// Enters the parent's DPI scope and leaves it in the destructor, so the scope is left even when
// make_view throws. Copying is deleted so the saved value is restored only once.
struct DpiScope {
    int32_t saved;
    explicit DpiScope(wl::Hwnd h) : saved(enter_dpi_scope(h)) {}
    ~DpiScope() { leave_dpi_scope(saved); }
    DpiScope(const DpiScope&) = delete;
    DpiScope& operator=(const DpiScope&) = delete;
};

// Steps 13 to 18: the made window's DPI, slots, font, face, cursor,
// content, timer and flags.
void fill(wl::Hwnd h, Cell* face, Kind k, const ViewStyle& v, wl::Hwnd parent, double w, double hgt) {
    // Only a window face is resized here. Children take their size from the scale of the scope
    // they were made in.
    if (k == Kind::window) {
        // Made on another monitor than the one fitted: the size again at its DPI.
        const int32_t dpi = get_window_dpi(h);
        // The window's own DPI differs from the one its size was fitted to. The global DPI is
        // switched, and the outer size is worked out again from the same client size.
        if (dpi != dpi_state().dpi) {
            set_dpi(dpi);
            const wl::Point o = outer_size(w, hgt, v);
            wl::set_window_pos(h, 0, 0, 0, o.x, o.y, wl::swp::nomove | wl::swp::nozorder | wl::swp::noactivate);
        }
    }
    // Records whether the face's size is a pair!. This bit is stored before anything reads the
    // slot, and rich text adds its own bits to it further down.
    int32_t size_bits = cell::type_of(value(*face, face::size)) == type::pair ? size_is_pair : 0;
    wl::set_long(h, slot::size_kind, size_bits);
    // Raises the new window to the top of its siblings without moving, sizing or activating it.
    wl::set_window_pos(h, wl::hwnd_top, 0, 0, 0, 0, wl::swp::nomove | wl::swp::nosize | wl::swp::noactivate);
    set_font(h, *face);
    // A face slot is added only when the window has none yet. An existing number is kept, and
    // make_view's cleanup frees whatever number is stored here.
    if (wl::get_long(h, wc_offset) == 0) wl::set_long(h, wc_offset, slot_table::add(*face));
    set_face_cursor(h, *face);
    const uint32_t flags = get_flags(value(*face, face::flags));
    switch (k) {
    case Kind::camera: camera::init_camera(h, *face); break;
    case Kind::text_list: list::set_items(h, *face); break;
    case Kind::base: init_base_window(h, parent, *face, v.layered, size_bits); break;
    case Kind::panel:
        if (v.layered) init_base_window(h, parent, *face, true, size_bits);
        break;
    case Kind::tab_panel: tab_panel::build_tabs(h, *face); break;
    case Kind::button:
    case Kind::toggle: {
        const u32 it = cell::type_of(value(*face, face::image));
        // Only an image! or a block! in `image` sets a button picture. Any other value leaves the
        // button plain.
        if (it == type::image || it == type::block) button::set_image(h, *face);
        // A new button is unchecked: only another state is set.
        if (k == Kind::toggle)
            if (uint32_t s = check_state(k, flags, value(*face, face::data))) button::set_check(h, int32_t(s));
        break;
    }
    case Kind::check:
    case Kind::radio:
        if (uint32_t s = check_state(k, flags, value(*face, face::data))) button::set_check(h, int32_t(s));
        break;
    case Kind::group_box: {
        const wl::Rect c = wl::get_client_rect(h);
        const wl::Hwnd frame = wl::create_window(v.ex_style, "BUTTON", text_of(value(*face, face::text)),
                                                 v.style | style::group | bs_groupbox, 0, 0, c.width(), c.height(), h);
        // The inner BUTTON frame gets the backend's default font. The last argument of the message
        // is 1.
        wl::send_message(frame, wl::wm::setfont,
                         reinterpret_cast<wl::WParam>(static_cast<wl::Counted*>(backend().default_font)), 1);
        // The group box keeps its frame in `inner`, so free_face can destroy the frame when the
        // face is torn down.
        if (wl::WindowData* d = wl::window_data(h)) d->inner = frame;
        break;
    }
    case Kind::slider: {
        const Span s = slider_span(*face);
        slider::set_range(h, s.length);
        slider::set_position(h, s.position);
        break;
    }
    case Kind::progress: {
        const Span s = slider_span(*face);
        progress::set_range(h, s.length);
        progress::set_position(h, s.position);
        break;
    }
    case Kind::scroller: {
        const ScrollInfo si = scroller_info(*face);
        scroller::set_info(h, si, true);
        // The control's state comes from scroller_info, and after that the face's data always
        // starts as the float 0.0, whatever it held before.
        if (Cell* data = field_at(*face, face::data)) *data = cell::float_(0.0);
        break;
    }
    case Kind::drop_down:
    case Kind::drop_list: combo::set_items(h, *face); break;
    case Kind::field: {
        const Cell hint = option(value(*face, face::options), "hint");
        if (cell::type_of(hint) == type::string) edit::set_hint(h, utf8(hint));
        // A selection is applied only when `selected` is set. With none, the control keeps its
        // default selection.
        if (cell::type_of(value(*face, face::selected)) != type::none) edit::set_selection(h, *face);
        break;
    }
    case Kind::area:
        edit::set_tab_stops(h, *face);
        apply_text(h, *face, Kind::area);
        if (cell::type_of(value(*face, face::selected)) != type::none) edit::set_selection(h, *face);
        break;
    case Kind::rich_text:
        // Rich text stores extra size bits and then sets itself up as a base window with them.
        size_bits |= 0x4 | 0x8;
        wl::set_long(h, slot::size_kind, size_bits);
        init_base_window(h, parent, *face, v.layered, size_bits);
        break;
    case Kind::calendar:
        // A date! in data sets the calendar. With any other value, the control's current date is
        // read back into the face instead.
        if (cell::type_of(value(*face, face::data)) == type::date) calendar::set_date(h, value(*face, face::data));
        else calendar::read_date(h, *face);
        calendar::set_color(h, value(*face, face::color));
        break;
    case Kind::window: {
        init_window_slots(h);
        if (v.menu_bar) menu::set_bar(h, *face);
        if (v.layered) init_base_window(h, 0, *face, true, size_bits);
        // The clipboard's owner: the first window face, or the next once it is gone.
        if (!main_window()) the_main_window = h;
        const wl::Point client = wl::client_to_screen(h, {0, 0});
        // Packs the client origin on the screen into one 32-bit slot: y goes in the high 16 bits
        // and x in the low 16 bits. For example, (300, 120) is stored as (120 << 16) | 300. A
        // negative x is kept as its low 16 bits only.
        wl::set_long(h, slot::client_pos, int32_t((uint32_t(client.y) << 16) | (uint32_t(client.x) & 0xFFFF)));
        store_frame_offsets(h);
        break;
    }
    default: break;
    }
    // The timer is started only after the content is in place. If change_rate raises an error,
    // make_view's cleanup destroys the window.
    if (cell::type_of(value(*face, face::rate)) != type::none) change_rate(h, value(*face, face::rate));
    // The flags go in last, so nothing earlier in fill sees them in the slot.
    wl::set_long(h, slot::flags, int32_t(flags));
}

}  // namespace

wl::Hwnd main_window() { return wl::is_window(the_main_window) ? the_main_window : 0; }

// Entries are only ever added, and later ones with the same word are never reached by
// extra_class_of.
void register_face_class(const char* type_word, const std::string& class_name, uint32_t ex_style, uint32_t style,
                         uint32_t id) {
    extra_classes.push_back({type_word, class_name, ex_style, style, id});
}

// A window face has a menu bar when its `menu` block is non-empty and does not start with the word
// `popup`. A block that starts with `popup` is read as a context menu instead.
bool menu_bar_q(const Cell& face) {
    if (kind_of(face) != Kind::window) return false;
    const Cell menu = value(face, face::menu);
    if (cell::type_of(menu) != type::block || block::rs_length_q(menu) <= 0) return false;
    return !word_is(*block::rs_abs_at(menu, cell::head_index(menu)), "popup");
}

// True only for a 4-part tuple whose top byte of data1 is non-zero. A 3-part tuple, or any value
// that is not a tuple, is false.
bool transparent_color_q(const Cell& color) {
    return cell::type_of(color) == type::tuple && tuple_length(color) == 4 && (color.data1 >> 24) != 0;
}

// Unlike transparent_color_q, a color that is not a tuple at all (such as none) counts as
// transparent here. A tuple needs 4 or more parts and a non-zero top byte.
bool transparent_q(const Cell& color) {
    if (cell::type_of(color) != type::tuple) return true;
    return tuple_length(color) >= 4 && (color.data1 >> 24) != 0;
}

// The option `accelerated` must be exactly the logic value true. Any other value, or no option at
// all, adds nothing.
uint32_t accelerated_style(const Cell& options) {
    const Cell a = option(options, "accelerated");
    return cell::type_of(a) == type::logic && logic::get(a) ? uint32_t(ex_style::layered) : 0u;
}

ViewStyle view_style(const Cell& face_in, wl::Hwnd parent) {
    const Cell face = face_in;
    ViewStyle v;
    const Kind k = kind_of(face);
    const uint32_t flags = get_flags(value(face, face::flags));
    double w, h;
    read_size(value(face, face::size), w, h);
    // Every kind starts as a clipped child window. The window case takes these bits away again.
    uint32_t s = style::child | style::clip_siblings, ex = 0;
    // Window faces are never created visible; show_window shows them later.
    if (k != Kind::window && truthy(value(face, face::visible))) s |= style::visible;
    const Cell para = value(face, face::para);
    if (cell::type_of(para) == type::object) s |= get_para_flags(k, para);
    if (is_false(value(face, face::enabled))) s |= style::disabled;
    if (flags & face_flag::scrollable) s |= style::hscroll | style::vscroll;
    const bool no_border = flags & face_flag::no_border;
    const bool parent_layered = parent && (wl::get_ex_style(parent) & ex_style::layered);
    const char* cls = nullptr;
    switch (k) {
    case Kind::button: cls = "OruButton", s |= bs_multiline; break;
    case Kind::toggle: cls = "OruButton", s |= bs_pushlike_autocheck; break;
    case Kind::check:
        cls = "OruButton", s |= style::tabstop | ((flags & face_flag::tri_state) ? bs_auto3state : bs_autocheckbox);
        break;
    case Kind::radio: cls = "OruButton", s |= style::tabstop | bs_radiobutton; break;
    // Panel falls through so that panels and group boxes both become layered under a layered
    // parent. A group box reaches this point with cls still null and takes OruPanel.
    case Kind::panel: cls = "OruPanel", s |= style::clip_children; [[fallthrough]];
    case Kind::group_box:
        if (!cls) cls = "OruPanel";
        if (parent_layered) ex |= ex_style::layered;
        break;
    case Kind::tab_panel: cls = "OruTabpanel"; break;
    case Kind::field:
        cls = "OruField", s |= style::tabstop | es_autohscroll;
        if (flags & face_flag::password) s |= es_password;
        if (cell::type_of(para) != type::object) s |= es_nohidesel;
        if (!no_border) ex |= ex_style::client_edge;
        break;
    case Kind::area:
        cls = "OruArea", s |= area_style;
        if (cell::type_of(para) != type::object) s |= area_plain_style;
        if (!no_border) ex |= ex_style::client_edge;
        break;
    case Kind::text: cls = "OruFace"; break;
    case Kind::text_list:
        cls = "OruListBox", s |= list_style;
        if (!no_border) ex |= ex_style::client_edge;
        break;
    case Kind::drop_down: cls = "OruCombo", s |= drop_down_style; break;
    case Kind::drop_list: cls = "OruCombo", s |= drop_list_style; break;
    // Upright only when height exceeds width, so a square control stays horizontal. The same test
    // places the position in slider_span.
    case Kind::progress: cls = "OruProgress", s |= h > w ? pbs_vertical : 0; break;
    case Kind::slider: cls = "OruSlider", s |= h > w ? tbs_vertical : 0; break;
    case Kind::scroller: cls = "OruScroller", s |= h > w ? sbs_vertical : 0; break;
    case Kind::base:
    case Kind::rich_text:
        cls = "OruBase", s |= style::clip_children;
        // A base face is layered when its parent is layered or its color is transparent. Only
        // otherwise does the `accelerated` option decide.
        if (parent_layered || transparent_q(value(face, face::color))) ex |= ex_style::layered;
        else ex |= accelerated_style(value(face, face::options));
        break;
    case Kind::camera: cls = "OruCamera"; break;
    case Kind::calendar: cls = "OruCalendar", s |= calendar_style; break;
    case Kind::window: {
        cls = "OruWindow";
        // The child's bits give way to a captioned frame; the others stay.
        s = (s & ~(style::child | style::clip_siblings)) | style::clip_children | style::caption;
        if (!(flags & face_flag::no_min)) s |= style::minimize_box;
        if (!(flags & face_flag::no_max)) s |= style::maximize_box;
        if (!(flags & face_flag::no_buttons)) s |= style::sysmenu;
        if (flags & face_flag::popup) ex |= ex_style::toolwindow;
        if (flags & face_flag::resize) s |= style::thickframe;
        else s &= ~style::maximize_box;
        if (menu_bar_q(face)) s |= style::sysmenu, v.menu_bar = true;
        // no_title replaces the whole style built so far, and no_border then replaces it again. So
        // no_border wins over both, and the disabled and scroll bits are dropped with the rest.
        if (flags & face_flag::no_title) s = style::popup | style::border;
        if (no_border) {
            s = style::popup;
            ex |= transparent_color_q(value(face, face::color)) ? ex_style::layered
                                                                : accelerated_style(value(face, face::options));
        }
        break;
    }
    default: {
        const ExtraClass* e = extra_class_of(face);
        // A face type that no registered word matches goes to fire with the face. The entry is
        // read only after that call.
        if (!e) fire(ErrorId::script_face_type, face);
        v.class_name = e->class_name;
        ex |= e->ex_style;
        s |= e->style;
        v.id = e->id;
        break;
    }
    }
    // Extra classes leave cls null, so the name they set in the default case is kept.
    if (cls) v.class_name = cls;
    v.style = s;
    v.ex_style = ex;
    // Layering is decided only by the extended style worked out above, including an extra class's
    // own extended style.
    v.layered = ex & ex_style::layered;
    return v;
}

wl::Hwnd make_view(const Cell& face_in, wl::Hwnd parent) {
    stack::Mark mark;
    Cell* face = stack::push(face_in);
    DpiScope scope(parent);
    // The offset is turned into a point2D! before view_style and the reads below, so every later
    // step sees it in one form.
    if (Cell* offset = field_at(*face, face::offset)) pair_to_point(*offset);
    const Kind k = kind_of(*face);
    ViewStyle v = view_style(*face, parent);
    double w, h;
    read_size(value(*face, face::size), w, h);
    // A non-layered panel or group box inside a tab-panel has its size changed by adjust_pane, so
    // the size is read again afterwards.
    if ((k == Kind::panel || k == Kind::group_box) && !v.layered && face::window_type_is(parent, "tab-panel")) {
        tab_panel::adjust_pane(*face, parent);
        read_size(value(*face, face::size), w, h);
    }
    // An area gets no window text at creation; fill puts its text in through apply_text.
    const std::string name = k != Kind::area ? text_of(value(*face, face::text)) : std::string();
    double x, y;
    read_offset(value(*face, face::offset), x, y);
    wl::Hwnd owner = parent;
    int32_t cx = dpi_scale(w), cy = dpi_scale(h);
    if (k == Kind::window) {
        // A negative side becomes 200 before monitor fitting. For example, a size of -1x300 is
        // made as 200x300 in client units.
        if (w < 0) w = 200;
        if (h < 0) h = 200;
        // The offset and size may be changed here to fit the monitor's DPI, and the outer size is
        // worked out from the result.
        fit_monitor_dpi(x, y, w, h);
        const wl::Point o = outer_size(w, h, v);
        cx = o.x, cy = o.y;
        // A modal window is owned by whichever window is active at that moment, not by the parent
        // that was passed in.
        if (get_flags(value(*face, face::flags)) & face_flag::modal) owner = wl::get_active_window();
    }
    const wl::Hwnd made =
        wl::create_window(v.ex_style, v.class_name, name, v.style, dpi_scale(x), dpi_scale(y), cx, cy, owner);
    // A failed creation returns 0 after printing a message. No error is raised and no face slot
    // has been taken.
    if (!made) {
        std::printf("*** Dora Error: CreateWindowEx failed!\n");
        std::fflush(stdout);
        return 0;
    }
    try {
        fill(made, face, k, v, parent, w, h);
    } catch (...) {
        // Nothing half-made stays: the face slot is freed, the window goes.
        if (const int32_t n = wl::get_long(made, wc_offset)) {
            wl::set_long(made, wc_offset, 0);
            slot_table::free(n);
        }
        // The failed window stops being the clipboard owner before it is destroyed.
        if (the_main_window == made) the_main_window = 0;
        wl::destroy_window(made);
        throw;
    }
    return made;
}

// The length is the longer side of the size. For example, a 200x20 slider with data 25% gives
// length 200 and position 50. Upright at 20x200, the same data gives length 200 and position 150.
Span slider_span(const Cell& face) {
    double w, h;
    read_size(value(face, face::size), w, h);
    Span s;
    s.length = clamp_int(std::max(w, h));
    const Cell data = value(face, face::data);
    if (cell::type_of(data) == type::float_ || cell::type_of(data) == type::percent) {
        s.position = clamp_int(cell::get_float(data) * s.length);
        // Upright, the position counts from the bottom.
        if (h > w) s.position = s.length - s.position;
    }
    return s;
}

ScrollInfo scroller_info(const Cell& face_in) {
    const Cell face = face_in;
    // A negative ratio, taken as no usable value in `selected`, becomes 0.1 and is written back to
    // the face as 10%. That gives a page of 10 on a 0 to 100 range.
    double ratio = ratio_of(value(face, face::selected));
    if (ratio < 0) {
        ratio = 0.1;
        if (Cell* sel = field_at(face, face::selected)) *sel = percent::make(0.1);
    }
    ScrollInfo si;
    si.min = 0;
    si.max = 100;
    si.page = uint32_t(std::lround(100 * ratio));
    si.pos = 0;
    return si;
}

void set_face_cursor(wl::Hwnd h, const Cell& face_in) {
    const Cell face = face_in;
    // A cursor made earlier from an image is destroyed before the slots are reset. Loaded system
    // cursors are only kept in the cursor slot and are not destroyed.
    if (const int32_t icon = wl::get_long(h, slot::native_state)) wl::destroy_cursor(wl::Cursor(icon));
    wl::set_long(h, slot::native_state, 0);
    wl::set_long(h, slot::cursor, 0);
    const Cell options = value(face, face::options);
    if (cell::type_of(options) != type::block) return;
    // Options are read as key and value pairs, and a key with no value after it is skipped. When
    // `cursor` appears more than once, each match is applied in turn and the last one is the one
    // that stays in the cursor slot.
    for (i32 i = cell::head_index(options); i + 1 < series::abs_length_q(options); i += 2) {
        if (!word_is(*block::rs_abs_at(options, i), "cursor")) continue;
        const Cell c = *block::rs_abs_at(options, i + 1);
        if (cell::type_of(c) == type::image) {
            cairo_surface_t* img = image_surface(c);
            // An image cursor has its hotspot at its top-left corner. If no surface can be made,
            // the cursor slot is set to 0.
            const wl::Cursor made = img ? wl::create_cursor(img, {0, 0}) : 0;
            if (img) cairo_surface_destroy(img);
            wl::set_long(h, slot::cursor, int32_t(made));
            wl::set_long(h, slot::native_state, int32_t(made));
            continue;
        }
        // Any word not listed below, or any value that is not an image, gives the arrow cursor.
        uint32_t id = wl::idc::arrow;
        if (word_is(c, "I-beam")) id = wl::idc::ibeam;
        else if (word_is(c, "hand")) id = wl::idc::hand;
        else if (word_is(c, "cross")) id = wl::idc::cross;
        else if (word_is(c, "resize-ns")) id = wl::idc::sizens;
        else if (word_is(c, "resize-ew") || word_is(c, "resize-we")) id = wl::idc::sizewe;
        wl::set_long(h, slot::cursor, int32_t(wl::load_cursor(id)));
    }
}

}  // namespace oru::gui
