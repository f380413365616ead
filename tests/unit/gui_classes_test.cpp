// The backend's window classes on the headless port: the own classes and
// superclasses as registered, and the superclass procedures against
// recording base classes registered under the controls' names first.
#include "view/backend/classes.h"
#include "view/backend/events.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <string>

using namespace oru;
using namespace oru::wl;

namespace {

// One message that got through a recording base class, tagged with the base's name; the defaulted
// == compares all four fields.
struct Reached {
    std::string base;
    uint32_t message;
    WParam wparam;
    LParam lparam;
    bool operator==(const Reached&) const = default;
};
// Shared by every test; SetUp and control() clear it, so each check sees only messages sent after
// its control exists.
std::vector<Reached> reached;

// The name is a template argument, so each registered base gets its own procedure. The argument
// must be an array with static storage, which is why the names are the constexpr arrays declared
// below.
template <const char* Name>
LResult recording_base(Hwnd h, uint32_t m, WParam wp, LParam lp) {
    // Lifecycle, painting, sizing, focus and capture messages are left out. That way `reached`
    // holds only the input, command and clipboard messages a superclass procedure passed on. For
    // example, a click on a new control records one lbuttondown.
    if (m != wm::nchittest && m != wm::erasebkgnd && m != wm::paint && m != wm::showwindow &&
        m != wm::windowposchanged && m != wm::create && m != wm::destroy && m != wm::ncdestroy && m != wm::size &&
        m != wm::move && m != wm::setfocus && m != wm::killfocus && m != wm::capturechanged)
        reached.push_back({Name, m, wp, lp});
    // Answering transparent makes a faceless control let the mouse through to its parent, as
    // TextFacesTakeTheMouseThatStaticControlsLetThrough checks.
    if (m == wm::nchittest) return ht_transparent;  // as a static control does
    return def_window_proc(h, m, wp, lp);
}
constexpr char combo[] = "ComboBox", static_[] = "STATIC", calendar[] = "SysMonthCal32", edit[] = "EDIT";

// The type of each event handed to gui::awake. Returning false leaves the message to continue.
std::vector<int32_t> events;
bool recording_awake(gui::SharedEvent& e) {
    events.push_back(e.type);
    return false;
}

// Control hooks append a text line per call, so one vector shows both their order and their
// arguments.
struct Hooked {
    std::vector<std::string> calls;
} hooked;

class GuiClasses : public ::testing::Test {
protected:
    ManualClock clock;
    Hwnd top = 0;
    void SetUp() override {
        // The recording bases are registered under the control names before gui::register_classes.
        // This lets the superclasses built there take these procedures as their bases.
        init(headless::make(), &clock);
        register_class({"ComboBox", 0, recording_base<combo>, 0, 0});
        register_class({"STATIC", 0, recording_base<static_>, 0, 0});
        register_class({"SysMonthCal32", 0, recording_base<calendar>, 0, 0});
        register_class({"EDIT", 0, recording_base<edit>, 0, 0});
        gui::register_classes();
        // All of these are process-wide globals, so they are reset for each test.
        gui::awake = recording_awake;
        gui::control_hooks() = {};
        gui::input_state().menu_item = 0;
        gui::input_state().menu_handle = 0;
        reached.clear();
        events.clear();
        hooked.calls.clear();
        // The parent window of every control the tests create.
        top = create_window(0, "OruWindow", "", ws::visible, 0, 0, 300, 200, 0);
    }
    void TearDown() override {
        gui::awake = nullptr;
        gui::control_hooks() = {};
        // The classes are unregistered before shutdown so the next SetUp can register them again.
        gui::unregister_classes();
        shutdown();
    }
    // A control of the class with a face (slot set) unless `face` is false.
    Hwnd control(const char* cls, uint32_t style = 0, bool face = true) {
        Hwnd h = create_window(0, cls, "", ws::child | ws::visible | style, 10, 10, 100, 30, top);
        // A nonzero slot at wc_offset is what makes a control have a face. Without it, every
        // message goes straight to the base.
        if (face) set_long(h, gui::wc_offset, 1);
        // Cleared so that the messages sent while the control was created do not count.
        reached.clear();
        return h;
    }
};

TEST_F(GuiClasses, OwnClassesAndSuperclassesAsRegistered) {
    WndClass c;
    for (const char* own : {"OruWindow", "OruPanel", "OruBase", "OruBaseInternal", "OruCamera"}) {
        ASSERT_TRUE(get_class_info(own, c)) << own;
        EXPECT_EQ(c.style, cs::vredraw | cs::hredraw | cs::dblclks) << own;
    }
    get_class_info("OruWindow", c);
    EXPECT_EQ(c.background, 0xFFF0F0F0u);
    get_class_info("OruCamera", c);
    EXPECT_EQ(c.background, 0xFF000000u);
    struct Super {
        const char* name;
        WndProc proc;
    };
    WndClass button;
    // OruButton is expected to reuse BUTTON's procedure unchanged, so BUTTON's registered
    // procedure is looked up here to compare against.
    ASSERT_TRUE(get_class_info("BUTTON", button)) << "the control classes have placeholders";
    const Super supers[] = {
        {"OruButton", button.proc}, {"OruCombo", gui::combo_proc},       {"OruFace", gui::text_proc},
        {"OruCalendar", gui::calendar_proc}, {"OruArea", gui::edit_proc}, {"OruField", gui::edit_proc},
    };
    for (const Super& s : supers) {
        ASSERT_TRUE(get_class_info(s.name, c)) << s.name;
        EXPECT_EQ(c.proc, s.proc) << s.name;
    }
    for (const char* n : {"OruListBox", "OruProgress", "OruSlider", "OruScroller", "OruTabpanel"})
        EXPECT_TRUE(get_class_info(n, c)) << n;

    // Our procedures until the window procedure is installed: the default one.
    Hwnd w = create_window(0, "OruPanel", "", ws::child | ws::visible, 0, 0, 10, 10, top);
    // No window procedure is installed yet, so the class procedure falls back to the default one
    // and returns 0.
    EXPECT_EQ(send_message(w, wm::user + 7, 1, 2), 0);
    // A static local can be used by the capture-less lambda, which must convert to a plain
    // function pointer.
    static int calls = 0;
    gui::class_procedures().window = [](Hwnd, uint32_t m, WParam, LParam) -> LResult {
        ++calls;
        return m == wm::user + 7 ? 99 : 0;
    };
    // The class procedure reads class_procedures() on each message, so installing it after the
    // window exists still takes effect.
    EXPECT_EQ(send_message(w, wm::user + 7, 1, 2), 99) << "installed after registration";
    gui::class_procedures().window = nullptr;
}

TEST_F(GuiClasses, AMissingBaseIsReportedAndNothingRegistered) {
    testing::internal::CaptureStdout();
    // A missing base yields nullptr and one line on standard output, and no class is registered.
    EXPECT_EQ(gui::register_superclass("OruNothing", "NoSuchClass", gui::text_proc, true), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Error in GetClassInfoEx\n");
    WndClass c;
    EXPECT_FALSE(get_class_info("OruNothing", c));
}

TEST_F(GuiClasses, EditKeysBySingleOrMultiLine) {
    struct Case {
        uint32_t style;
        WParam ch;
        bool reaches_base;
        LResult result;
    };
    const Case cases[] = {
        {0, 13, false, 0},                  // Enter in a field
        {0, 9, false, 0},                   // Tab in a field
        {0, 'a', true, 0},
        {0, 1, true, 0},                    // Ctrl+A in a field: the edit's own
        {gui::es_multiline, 13, true, 0},   // Enter in an area
        {gui::es_multiline, 9, true, 0},
        {gui::es_multiline, 1, false, 1},   // Ctrl+A in an area selects all
    };
    for (const Case& k : cases) {
        // A nonzero style selects the multi-line OruArea; a zero style selects the single-line
        // OruField.
        Hwnd h = control(k.style ? "OruArea" : "OruField", k.style);
        EXPECT_EQ(send_message(h, wm::char_, k.ch, 0), k.result) << k.ch;
        bool got = false;
        // The character reached the edit if any char_ message was recorded.
        for (const Reached& r : reached) got |= r.message == wm::char_;
        EXPECT_EQ(got, k.reaches_base) << "style " << k.style << " char " << k.ch;
        destroy_window(h);
    }
}

TEST_F(GuiClasses, EditSelectionEventsAndPaste) {
    // The hooks record the calls made to them. The clipboard reports 70000 characters, so a paste
    // should ask for a text limit of that size.
    gui::control_hooks().copy_selection = [](Hwnd) { hooked.calls.push_back("copy"); };
    gui::control_hooks().clipboard_text_length = []() -> int64_t { return 70000; };
    gui::control_hooks().ensure_text_limit = [](Hwnd, int64_t n) {
        hooked.calls.push_back("limit " + std::to_string(n));
    };
    Hwnd h = control("OruArea", gui::es_multiline);
    send_message(h, wm::lbuttonup, 0, 0);
    send_message(h, wm::keyup, 'A', 0);
    EXPECT_EQ(events, (std::vector<int32_t>{gui::evt::select, gui::evt::select}));
    send_message(h, wm::paste, 0, 0);
    // One copy for each of the two select events, then the limit before the paste is passed on.
    EXPECT_EQ(hooked.calls, (std::vector<std::string>{"copy", "copy", "limit 70000"}));
    // The selection handling adds to the edit's behaviour and does not replace it; keyup is not
    // filtered by the recording base.
    ASSERT_EQ(reached.size(), 3u) << "each message still reaches the edit";
    EXPECT_EQ(reached[0].message, uint32_t(wm::lbuttonup));
    EXPECT_EQ(reached[2].message, uint32_t(wm::paste));

    // A window destroyed by the select event's handler is not handed on.
    gui::awake = [](gui::SharedEvent& e) {
        destroy_window(e.message->hwnd);
        return false;
    };
    reached.clear();
    send_message(h, wm::lbuttonup, 0, 0);
    EXPECT_FALSE(is_window(h));
    EXPECT_TRUE(reached.empty());
}

TEST_F(GuiClasses, TextFacesTakeTheMouseThatStaticControlsLetThrough) {
    Hwnd text = control("OruFace");
    // No face slot is set, so this one behaves as a bare static control.
    Hwnd bare = create_window(0, "OruFace", "", ws::child | ws::visible, 150, 10, 100, 30, top);
    ASSERT_TRUE(bare);
    EXPECT_EQ(child_at(top, {20, 20}), text);
    EXPECT_EQ(child_at(top, {160, 20}), top) << "without a face the static control is transparent";
    reached.clear();
    // A button press takes the capture and the release gives it back. Neither of them reaches the
    // base; only mousemove does.
    send_message(text, wm::lbuttondown, mk::lbutton, 0);
    EXPECT_EQ(get_capture(), text);
    send_message(text, wm::lbuttonup, 0, 0);
    EXPECT_EQ(get_capture(), Hwnd(0));
    send_message(text, wm::mousemove, 0, 0);
    ASSERT_EQ(reached.size(), 1u) << "button messages stop at the text procedure";
    EXPECT_EQ(reached[0].message, uint32_t(wm::mousemove));
}

TEST_F(GuiClasses, CalendarFocusesOnClick) {
    Hwnd h = control("OruCalendar");
    // The click both focuses the calendar and still reaches the base.
    send_message(h, wm::lbuttondown, mk::lbutton, 0);
    EXPECT_EQ(get_focus(), h);
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0].message, uint32_t(wm::lbuttondown));
}

TEST_F(GuiClasses, ComboMenuCommandsAndSelection) {
    // Static so the capture-less hook lambda can reach it.
    static std::vector<int32_t> commands;
    commands.clear();
    gui::control_hooks().menu_command = [](Hwnd, int32_t item) { commands.push_back(item); };
    Hwnd h = control("OruCombo");
    send_message(h, wm::command, 5, 0);
    EXPECT_TRUE(commands.empty()) << "no menu tracked";
    // The low word 0xFFFF is read as item -1, and the lparam 77 is taken as the menu handle.
    send_message(h, wm::menuselect, 0xFFFF, 77);  // item -1 of menu 77
    EXPECT_EQ(gui::input_state().menu_item, -1);
    EXPECT_EQ(gui::input_state().menu_handle, 77u);
    // A menuselect with flags 0xFFFF and a zero handle does not clear the remembered menu.
    send_message(h, wm::menuselect, 0xFFFF0000u, 0);  // the menu closed: kept
    EXPECT_EQ(gui::input_state().menu_handle, 77u);
    reached.clear();
    send_message(h, wm::command, 5, 0);
    send_message(h, wm::command, 1000, 0);
    // Of the three commands, only id 5 with a zero lparam reaches the menu_command hook.
    send_message(h, wm::command, 5, 1234);  // from a control
    EXPECT_EQ(commands, std::vector<int32_t>{5});
    ASSERT_EQ(reached.size(), 3u) << "the combo box still sees every command";
    EXPECT_EQ(reached[0].wparam, 5u);
    EXPECT_EQ(reached[1].wparam, 1000u);
}

TEST_F(GuiClasses, WithoutAFaceEveryMessageGoesToTheBase) {
    Hwnd h = control("OruField", 0, false);
    // A control without a face has no backend window.
    EXPECT_FALSE(gui::backend_window(h));
    send_message(h, wm::char_, 13, 0);
    send_message(h, wm::lbuttonup, 0, 0);
    // The Enter character and the button release both reach the base, and no select event is
    // raised.
    EXPECT_EQ(reached.size(), 2u);
    EXPECT_TRUE(events.empty());
}

}  // namespace
