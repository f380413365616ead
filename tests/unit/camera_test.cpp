// Video capture on the headless port with scripted devices behind the
// device seam: the real V4L2 code enumerates, chooses formats, maps
// buffers and runs its capture thread against them. Checked: the printed
// failures, the device list and its order, the index check, the format
// choice, YUYV and MJPEG frames to pixels (with and without Huffman
// tables), the hand-over protocol (a frame wanted, ready, taken; a frame
// dropped while one waits; a face's image kept; messages of an earlier
// opening ignored), the snapshot's wait, an unplugged device, closing while
// streaming, no conversion when nothing wants a frame, and the painted
// preview.
#include "boot/boot.h"
#include "codecs/image_codecs.h"
#include "runtime/console.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/none.h"
#include "runtime/resources.h"
#include "runtime/runtime.h"
#include "runtime/stack.h"
#include "support.h"
#include "view/backend/camera.h"
#include "view/backend/classes.h"
#include "view/backend/face_access.h"
#include "view/backend/wl/headless.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <linux/videodev2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace oru;
using namespace oru::gui;
using Bytes = std::vector<uint8_t>;
using Steady = std::chrono::steady_clock;

namespace {

// YUYV of pairs of pixels: (Y0, U, Y1, V) each.
Bytes yuyv(std::initializer_list<uint8_t> b) { return Bytes(b); }

// A JPEG of the pixels by our codec (baseline, standard tables).
Bytes jpeg_of(const std::vector<uint32_t>& pixels, uint32_t w, uint32_t h) {
    // An encode failure is flagged, but the test goes on with whatever bytes were written.
    Bytes out;
    EXPECT_TRUE(image_codecs::jpeg_encode(pixels.data(), w, h, out));
    return out;
}

// The same JPEG without its Huffman tables, as UVC cameras send frames.
Bytes without_tables(const Bytes& j) {
    // Keeps the 2-byte start marker. Each segment is a marker byte pair followed by a big-endian
    // length that counts itself, so a length of 0x0043 spans 2 + 67 bytes. Huffman segments (0xC4)
    // are skipped; copying stops at the scan marker (0xDA), after which the scan and the rest are
    // copied as they are.
    Bytes out(j.begin(), j.begin() + 2);
    size_t i = 2;
    while (i + 4 <= j.size()) {
        const uint8_t m = j[i + 1];
        if (m == 0xDA) break;
        const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
        if (m != 0xC4) out.insert(out.end(), j.begin() + i, j.begin() + i + 2 + len);
        i += 2 + len;
    }
    out.insert(out.end(), j.begin() + i, j.end());
    return out;
}

std::vector<uint32_t> test_picture(uint32_t w, uint32_t h) {
    std::vector<uint32_t> p(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p[y * w + x] = 0xFF000000u | (x * 255 / w) << 16 | (y * 255 / h) << 8 | ((x ^ y) & 0xFF);
    return p;
}

// Each test runs on the headless window system with a manual clock, the language, the view classes
// and the camera installed. `cam` is a face object of 160x120 that the window carries.
class Camera : public ::testing::Test {
public:
    void SetUp() override {
        wl::init(wl::headless::make(), &clock);
        test::start_language();
        register_classes();
        camera::install();
        // The counters are reset so that each test counts only its own frames.
        camera::stats().handed = camera::stats().previewed = camera::stats().dropped = 0;
        base = stack::top;
        run(R"(
            make-camera: func [] [
                make object! [
                    type: 'camera offset: 0x0 size: 160x120 text: none image: none color: none menu: none
                    data: none enabled?: true visible?: true selected: none flags: none options: none
                    parent: none pane: none state: none rate: none edge: none para: none font: none
                    actors: none extra: none draw: none ratio: 0.0
                ]
            ]
            cam: make-camera
        )");
    }
    // Destroys the window before the fake devices are removed, and sends console output back to fd
    // 1 in case a test left it redirected.
    void TearDown() override {
        if (window) wl::destroy_window(window);
        camera::fake::uninstall();
        unregister_classes();
        if (wl::running()) wl::shutdown();
        runtime_shutdown();
        console::set_output_fd(1);
    }

    std::string run(const std::string& text) {
        // Evaluates the text above the saved stack base. It gives the molded result, or "error
        // <id> <arg1>" when the script raised an error.
        return test::run_text(base, text, "mold/flat get/any 'r", "rejoin [\"error \" r/id \" \" mold r/arg1]");
    }

    // A camera window (visible unless said) carrying the face `cam`.
    wl::Hwnd make_window(bool visible = true) {
        // Same size as the face. The face is stored in the window's face slot through the slot
        // table, and the camera code finds it there.
        window = wl::create_window(0, "OruCamera", "", ws_popup | (visible ? uint32_t(wl::ws::visible) : 0u), 0, 0, 160, 120, 0);
        const Cell* face = context::global_slot(symbol::make("cam"));
        wl::set_long(window, face::face_slot, slot_table::add(*face));
        return window;
    }
    // init-camera of `cam` into a new window, what it printed.
    std::string init(bool visible = true) {
        make_window(visible);
        return printed([&] {
            const Cell face = *context::global_slot(symbol::make("cam"));
            camera::init_camera(window, face);
        });
    }
    template <class F>
    std::string printed(F&& f) {
        // Sends console output to a unique temporary file while f runs, reads the file back after
        // fd 1 is restored, then removes it.
        char path[] = "/tmp/oru-camera-XXXXXX";
        const int fd = mkstemp(path);
        console::set_output_fd(fd);
        f();
        console::set_output_fd(1);
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ::close(fd);
        unlink(path);
        return text;
    }
    // Dispatches what is queued.
    void drain() {
        wl::Msg m;
        while (wl::peek_message(m, true)) wl::dispatch_message(m);
    }
    // Waits (dispatching) until the condition holds; false after 5 s.
    template <class F>
    bool eventually(F&& done) {
        // Polls every 2 ms, dispatching queued messages before each test of the condition, so
        // messages posted by the capture thread are handled.
        const auto end = Steady::now() + std::chrono::seconds(5);
        while (Steady::now() < end) {
            drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    camera::Record* record() { return camera::record_of(window); }
    // snapshot returns a cell on the stack. An image is also stored in the global `snap` for later
    // scripts, and the stack top is put back afterwards.
    std::string snapshot_text() {
        Cell* top = stack::top;
        const Cell img = *camera::snapshot(window);
        std::string out = "none";
        if (cell::type_of(img) == type::image) {
            out = std::to_string(image::width_of(img)) + "x" + std::to_string(image::height_of(img));
            context::set_global(symbol::make("snap"), img);
        }
        stack::top = top;
        return out;
    }

    static constexpr uint32_t ws_popup = wl::ws::popup;
    wl::ManualClock clock;
    wl::Hwnd window = 0;
    Cell* base = nullptr;
};

TEST_F(Camera, EnumerationListsCaptureNodesInNumericOrder) {
    std::vector<camera::fake::Spec> specs(12);
    for (size_t i = 0; i < specs.size(); ++i) specs[i].name = "cam " + std::to_string(i);
    specs[1].capture = false;    // a UVC metadata node
    specs[3].streaming = false;  // a node that cannot stream
    camera::fake::install(specs);
    // Indices 1 and 3 are left out, leaving 10 names. The order is numeric, so "cam 10" follows
    // "cam 9".
    EXPECT_EQ(init(), "");
    EXPECT_EQ(run("cam/data"), "[\"cam 0\" \"cam 2\" \"cam 4\" \"cam 5\" \"cam 6\" \"cam 7\" \"cam 8\" \"cam 9\" "
                               "\"cam 10\" \"cam 11\"]")
        << "video10 after video9, and more than eight devices";
    // With no `selected`, only the list is filled and no device is opened.
    EXPECT_EQ(record()->format, 0u) << "nothing opened without selected";
}

// What scripts get with ORU_CAMERA_FAKE=2: two cameras showing a moving
// pattern of 320x240 at 30 frames a second.
TEST_F(Camera, FakeCamerasForScripts) {
    // The variable is read while init runs, with no device layer set, and is unset afterwards. The
    // ratio is 320/240.
    setenv("ORU_CAMERA_FAKE", "2", 1);
    camera::set_io(nullptr);
    run("cam/selected: 2");
    EXPECT_EQ(init(), "");
    unsetenv("ORU_CAMERA_FAKE");
    EXPECT_EQ(run("cam/data"), "[\"Fake Camera 1\" \"Fake Camera 2\"]");
    EXPECT_EQ(run("cam/ratio"), "1.3333333333333333");
    EXPECT_EQ(snapshot_text(), "320x240");
    run("first-snap: snap");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(snapshot_text(), "320x240");
    // The second snapshot, 100 ms later, differs from the first.
    EXPECT_EQ(run("first-snap = snap"), "false") << "the pattern moves";
    if (const char* png = std::getenv("ORU_CAMERA_PNG")) run("save %" + std::string(png) + ".fake.png snap");
}

TEST_F(Camera, FailuresPrintTheirLines) {
    run("cam/data: [kept]");
    // The enumerator itself fails. No record is made, and cam/data keeps [kept].
    camera::fake::install({}, false);
    EXPECT_EQ(init(), "Error Creating Device Enumerator\n");
    EXPECT_EQ(record(), nullptr);
    wl::destroy_window(window);
    camera::fake::install({});
    EXPECT_EQ(init(), "No video capture hardware\n");
    EXPECT_EQ(run("cam/data"), "[kept]") << "data stays as it was";
    EXPECT_EQ(record(), nullptr);
    wl::destroy_window(window);

    camera::fake::Spec refused;
    refused.open_errno = EACCES;
    camera::fake::Spec odd;
    odd.formats = {V4L2_PIX_FMT_RGB24};
    camera::fake::install({refused, odd});
    run("cam/selected: 1");
    // Selection counts from 1, so the refused device is opened. Its errno line is printed and then
    // the cannot-preview line, and no format or ratio is set.
    EXPECT_EQ(init(), "Error 13: Cannot add videocap to filtergraph\nThis device cannot preview!\n");
    EXPECT_EQ(record()->format, 0u);
    EXPECT_EQ(run("cam/ratio"), "0.0");
    // select counts from 0, so 1 is the RGB24-only device. It is refused with a printed line and a
    // false result.
    EXPECT_EQ(printed([&] { EXPECT_FALSE(camera::select(window, 1)); }), "This device cannot preview!\n");
    EXPECT_EQ(run("cam/data"), "[\"Fake Camera\" \"Fake Camera\"]");
}

TEST_F(Camera, AnIndexOutsideTheListCannotOpen) {
    camera::fake::install({{}, {}});
    init();
    for (int32_t index : {2, -1}) {
        std::optional<ErrorId> e = test::error_of([&] { camera::select(window, index); });
        ASSERT_TRUE(e);
        EXPECT_EQ(*e, ErrorId::access_cannot_open);
        // The error argument is the 1-based number, so index 2 reports 3 and -1 reports 0.
        EXPECT_EQ(test::written(pending_error.args[0], true), std::to_string(index + 1));
    }
}

TEST_F(Camera, TheFormatIsYuyvAtTheCurrentSizeElseMjpeg) {
    struct Case {
        const char* what;
        std::vector<uint32_t> formats;
        std::vector<std::pair<uint32_t, uint32_t>> yuyv_sizes;
        uint32_t format;
    } cases[] = {
        {"YUYV alone", {V4L2_PIX_FMT_YUYV}, {}, V4L2_PIX_FMT_YUYV},
        {"YUYV offered after MJPEG", {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, {}, V4L2_PIX_FMT_YUYV},
        {"MJPEG alone", {V4L2_PIX_FMT_MJPEG}, {}, V4L2_PIX_FMT_MJPEG},
        {"YUYV only at another size", {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}, {{160, 120}}, V4L2_PIX_FMT_MJPEG},
        {"neither", {V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_NV12}, {}, 0},
    };
    for (const Case& c : cases) {
        camera::fake::Spec s;
        s.formats = c.formats;
        s.yuyv_sizes = c.yuyv_sizes;
        // YUYV wins whenever it is offered at the current 640x480, whatever the listed order.
        // Otherwise MJPEG is used, and with neither the format stays 0.
        s.width = 640, s.height = 480;
        camera::fake::install({s});
        // The ratio is reset so that each case has to set it again.
        run("cam/selected: 1 cam/ratio: 0.0");
        init();
        EXPECT_EQ(record()->format, c.format) << c.what;
        if (c.format) {
            EXPECT_EQ(run("cam/ratio"), "1.3333333333333333") << c.what;
        }
        // The window is cleared so that TearDown does not destroy it a second time.
        wl::destroy_window(window);
        window = 0;
    }
}

TEST_F(Camera, YuyvFramesBecomeBt601Pixels) {
    camera::fake::Spec s;
    // 4x2 pixels of YUYV take 16 bytes, two per pixel.
    s.width = 4, s.height = 2;
    camera::fake::install({s});
    run("cam/selected: 1");
    init();
    // Pairs sharing their chroma: black and white; red; blue; then
    // luma 0 and 255 with chroma at both ends of its range, clamped.
    camera::fake::push_frame(0, yuyv({16, 128, 235, 128, 81, 90, 81, 240, 41, 240, 41, 110, 0, 0, 255, 255}));
    ASSERT_TRUE(eventually([&] { return run("image? cam/image") == "true"; }));
    EXPECT_EQ(run("cam/image/size"), "4x2");
    EXPECT_EQ(run("collect [foreach p cam/image [keep p]]"),
              "[0.0.0.0 255.255.255.0 255.0.0.0 255.0.0.0 0.0.255.0 0.0.255.0 184.0.0.0 255.225.20.0]");
}

TEST_F(Camera, MjpegFramesDecodeWithOrWithoutHuffmanTables) {
    const uint32_t w = 48, h = 32;
    const Bytes whole = jpeg_of(test_picture(w, h), w, h), bare = without_tables(whole);
    // The Huffman tables taken out account for more than 400 bytes.
    ASSERT_LT(bare.size() + 400, whole.size()) << "the tables were taken out";
    // What the image codec decodes of the whole frame is the golden.
    image_codec::Target golden{[](void*, uint32_t ww, uint32_t hh) { return new uint32_t[size_t(ww) * hh]; }, nullptr};
    ASSERT_TRUE(image_codecs::jpeg_decode(whole.data(), whole.size(), golden));
    std::unique_ptr<uint32_t[]> golden_pixels(golden.pixels);
    camera::MjpegDecoder decoder;
    for (const Bytes* frame : {&whole, &bare}) {
        std::vector<uint32_t> got(size_t(w) * h);
        // Both frames decode to exactly the pixels of the codec, so tables put back into the bare
        // frame match the ones removed.
        ASSERT_TRUE(decoder.decode(frame->data(), frame->size(), got.data(), w, h));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), golden_pixels.get())) << (frame == &bare ? "bare" : "whole");
    }
    std::vector<uint32_t> out(size_t(w) * h);
    // A frame whose size is not the requested one is rejected.
    EXPECT_FALSE(decoder.decode(whole.data(), whole.size(), out.data(), w + 2, h)) << "another size is dropped";
    EXPECT_FALSE(decoder.decode(whole.data(), whole.size() / 3, out.data(), w, h) &&
                 decoder.decode(whole.data(), 100, out.data(), w, h))
        << "a frame cut before its scan is dropped";

    // The same through a device, bare frames as a UVC camera sends them.
    camera::fake::Spec s;
    s.formats = {V4L2_PIX_FMT_MJPEG};
    s.width = w, s.height = h;
    camera::fake::install({s});
    run("cam/selected: 1");
    init();
    camera::fake::push_frame(0, Bytes{0xFF, 0xD8, 0xFF, 0xD9});  // no scan: dropped, still wanted
    camera::fake::push_frame(0, bare);
    ASSERT_TRUE(eventually([&] { return run("image? cam/image") == "true"; }));
    // The scanless frame is counted as dropped, and the bare frame after it gives the image.
    EXPECT_EQ(camera::stats().dropped.load(), 1u);
    const Cell img = *face::field(*context::global_slot(symbol::make("cam")), face::image);
    EXPECT_TRUE(std::equal(golden_pixels.get(), golden_pixels.get() + w * h,
                           image_backend::pixels(image::record_of(img))));
}

TEST_F(Camera, HuffmanTablesAreInsertedOnlyWhereMissing) {
    const Bytes whole = jpeg_of(test_picture(16, 16), 16, 16), bare = without_tables(whole);
    Bytes out;
    // With tables already there the result is 0 and out stays empty.
    EXPECT_EQ(camera::insert_huffman_tables(whole.data(), whole.size(), out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(camera::insert_huffman_tables(bare.data(), bare.size(), out), 1);
    // One inserted segment: the 2 marker bytes plus its 0x1A2-byte body.
    EXPECT_EQ(out.size(), bare.size() + 2 + 0x1A2);
    const Bytes bad[] = {{}, {0xFF, 0xD8}, {0xFF, 0xD8, 0xFF, 0xD9}, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x00},
                         {0xFF, 0xD8, 0x00, 0xDA}, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xDA}};
    // Rejected: empty input, a lone start marker, start and end with no scan, a truncated segment,
    // a scan marker without 0xFF before it, and a segment length of 1, shorter than its own length
    // field.
    for (const Bytes& b : bad) EXPECT_EQ(camera::insert_huffman_tables(b.data(), b.size(), out), -1);
}

TEST_F(Camera, AFrameArrivingWhileOneIsReadyIsDropped) {
    camera::fake::Spec s;
    s.width = 2, s.height = 1;
    camera::fake::install({s});
    run("cam/selected: 1");
    init();
    // Polling the counter without dispatching keeps the ready message queued, so the second frame
    // arrives while the first still waits.
    camera::fake::push_frame(0, yuyv({235, 128, 235, 128}));  // white: taken, state 2
    // Nothing is dispatched: the state stays 2 while the next frame comes.
    const auto end = Steady::now() + std::chrono::seconds(5);
    while (camera::stats().handed == 0 && Steady::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    camera::fake::push_frame(0, yuyv({16, 128, 16, 128}));
    while (camera::fake::delivered(0) < 2 && Steady::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(camera::fake::delivered(0), 2u);
    EXPECT_EQ(camera::stats().handed.load(), 1u) << "the black frame is not copied";
    drain();
    // Once dispatched, the face shows the first, white frame.
    EXPECT_EQ(run("cam/image/1"), "255.255.255.0");
}

TEST_F(Camera, AFaceKeepsItsImageAndTakesNoOtherUntilRearmed) {
    camera::fake::Spec s;
    s.width = 2, s.height = 1;
    camera::fake::install({s});
    run("cam/selected: 1 cam/image: make image! [1x1 1.2.3]");
    init();
    camera::fake::push_frame(0, yuyv({235, 128, 235, 128}));
    ASSERT_TRUE(eventually([&] { return camera::stats().handed == 1; }));
    drain();
    // A face whose image is not none keeps it, even though a frame was handed.
    EXPECT_EQ(run("cam/image/size"), "1x1") << "an image not none is kept";
    // Taken once: no frame is wanted until the image is released.
    camera::fake::push_frame(0, yuyv({16, 128, 16, 128}));
    ASSERT_TRUE(eventually([&] { return camera::fake::delivered(0) == 2; }));
    EXPECT_EQ(camera::stats().handed.load(), 1u);
    run("cam/image: none");
    // Only after the image is released and the camera rearmed is a frame wanted again.
    camera::rearm(window);
    camera::fake::push_frame(0, yuyv({16, 128, 16, 128}));
    ASSERT_TRUE(eventually([&] { return run("image? cam/image") == "true"; }));
    EXPECT_EQ(run("cam/image/1"), "0.0.0.0");
}

TEST_F(Camera, MessagesOfAnEarlierOpeningAreIgnored) {
    camera::fake::Spec s;
    s.width = 2, s.height = 1;
    camera::fake::install({s, s});
    run("cam/selected: 1");
    init();
    camera::fake::push_frame(0, yuyv({235, 128, 235, 128}));
    const auto end = Steady::now() + std::chrono::seconds(5);
    while (camera::stats().handed == 0 && Steady::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(camera::stats().handed.load(), 1u);
    // The frame's message waits in the queue while the camera opens another device.
    ASSERT_TRUE(camera::select(window, 1));
    drain();
    EXPECT_EQ(run("cam/image"), "none") << "the old opening's frame is not read";
    camera::fake::push_frame(1, yuyv({16, 128, 16, 128}));
    ASSERT_TRUE(eventually([&] { return run("image? cam/image") == "true"; }));
    EXPECT_EQ(run("cam/image/1"), "0.0.0.0");
}

TEST_F(Camera, SnapshotTakesAFrameOrGivesNoneAfterThreeSeconds) {
    camera::fake::Spec s;
    s.width = 2, s.height = 1;
    camera::fake::install({s});
    run("cam/selected: 1 cam/image: make image! 1x1");
    init();
    // The frame arrives 50 ms after the snapshot starts waiting, so the snapshot has to wait for
    // it.
    std::thread feeder([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        camera::fake::push_frame(0, yuyv({235, 128, 235, 128}));
    });
    EXPECT_EQ(snapshot_text(), "2x1");
    feeder.join();
    EXPECT_EQ(run("snap/2"), "255.255.255.0");
    // The device sends nothing more.
    const auto begun = Steady::now();
    // With no frames the snapshot gives none after about three seconds.
    EXPECT_EQ(snapshot_text(), "none");
    const double took = std::chrono::duration<double>(Steady::now() - begun).count();
    EXPECT_GE(took, 2.95);
    EXPECT_LT(took, 4.5);
}

TEST_F(Camera, AnUnpluggedDeviceEndsQuietly) {
    camera::fake::Spec s;
    s.width = 2, s.height = 1;
    // At 200 frames a second the device streams on its own, so frames flow without push_frame.
    s.fps = 200;
    camera::fake::install({s});
    run("cam/selected: 1 cam/image: make image! 1x1");
    init();
    ASSERT_TRUE(eventually([&] { return camera::fake::delivered(0) > 3; }));
    camera::fake::unplug(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t before = camera::stats().handed + camera::stats().previewed;
    EXPECT_EQ(snapshot_text(), "none");
    // Neither the snapshot nor the preview gets a frame after the unplug.
    EXPECT_EQ(camera::stats().handed + camera::stats().previewed, before) << "nothing after the unplug";
    camera::stop(window);  // joins the ended thread, closes the gone device
    EXPECT_EQ(record()->format, 0u);
}

TEST_F(Camera, ClosingWhileStreamingJoinsTheThreadFirst) {
    camera::fake::Spec s;
    s.width = 64, s.height = 48;
    s.fps = 1000;
    camera::fake::install({s, s});
    run("cam/selected: 1");
    init();
    // Alternating between the two devices 20 times, each switch closing a capture that is
    // streaming at 1000 frames a second.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(camera::select(window, i % 2));
        camera::rearm(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    wl::destroy_window(window);  // WM_DESTROY closes the capture
    window = 0;
    drain();  // frame messages of the gone window find nothing
    EXPECT_GT(camera::fake::delivered(0) + camera::fake::delivered(1), 0u);
}

TEST_F(Camera, NothingIsConvertedWhenNoFrameIsWantedAndThePreviewIsHidden) {
    camera::fake::Spec s;
    s.width = 2, s.height = 1;
    camera::fake::install({s});
    run("cam/selected: 1 cam/image: make image! 1x1");
    // A hidden window: no preview is painted.
    init(false);
    // The first frame is taken (the face keeps its image); none is wanted after it.
    camera::fake::push_frame(0, yuyv({100, 128, 100, 128}));
    ASSERT_TRUE(eventually([&] { return camera::stats().handed == 1; }));
    drain();
    camera::stats().handed = 0;
    // Five more frames, six in all. With no frame wanted and the preview hidden, none is handed,
    // previewed or dropped.
    for (int i = 0; i < 5; ++i) camera::fake::push_frame(0, yuyv({100, 128, 100, 128}));
    ASSERT_TRUE(eventually([&] { return camera::fake::delivered(0) == 6; }));
    drain();
    EXPECT_EQ(camera::stats().handed + camera::stats().previewed + camera::stats().dropped, 0u);
    // Shown and painted, the preview wants frames again.
    wl::show_window(window, wl::sw::show);
    drain();
    camera::fake::push_frame(0, yuyv({100, 128, 100, 128}));
    ASSERT_TRUE(eventually([&] { return camera::stats().previewed == 1; }));
}

TEST_F(Camera, ThePreviewIsPaintedInsideTheBackground) {
    struct Case {
        double ratio;
        int32_t w, h;
        wl::Rect r;
    } places[] = {
        {4.0 / 3, 400, 300, {0, 0, 400, 300}},
        {4.0 / 3, 400, 400, {0, 50, 400, 350}},
        {4.0 / 3, 200, 300, {0, 75, 200, 225}},
        {2.0, 101, 100, {0, 25, 101, 76}},  // h 50.5 and top 24.75 round to 51 and 25
        {2.0, 300, 100, {50, 0, 250, 100}},
        {0.0, 300, 100, {}},
    };
    // The rectangle keeps the ratio, is as large as fits and is centred. At 4/3 in 400x400 the
    // height is 300 from y 50; at 2.0 in 300x100 the width is 200 from x 50. A ratio of 0 gives an
    // empty rectangle.
    for (const auto& p : places) EXPECT_EQ(camera::place_preview(p.ratio, p.w, p.h), p.r) << p.w << "x" << p.h;

    camera::fake::Spec s;
    s.width = 8, s.height = 4;  // 2:1 in a 160x120 window: 160x80 from y 20
    camera::fake::install({s});
    run("cam/selected: 1");
    init();
    std::vector<uint8_t> red;
    // 16 red pairs make 32 pixels, the full 8x4 frame.
    for (int i = 0; i < 16; ++i) red.insert(red.end(), {81, 90, 81, 240});
    camera::fake::push_frame(0, red);
    ASSERT_TRUE(eventually([&] { return camera::stats().previewed == 1; }));
    drain();
    wl::update_window(window);
    EXPECT_EQ(wl::get_pixel(window, {80, 60}), 0xFFFF0000u) << "the frame, scaled";
    EXPECT_EQ(wl::get_pixel(window, {80, 5}), wl::get_pixel(window, {80, 115})) << "the background above and below";
    EXPECT_NE(wl::get_pixel(window, {80, 5}), 0xFFFF0000u);
    wl::WndClass cls;
    ASSERT_TRUE(wl::get_class_info("OruCamera", cls));
    // Outside the preview the window shows its class background, fully opaque.
    EXPECT_EQ(wl::get_pixel(window, {0, 0}), cls.background | 0xFF000000u);
    // An optional dump of the painted window for a look by eye.
    if (const char* png = std::getenv("ORU_CAMERA_PNG")) cairo_surface_write_to_png(wl::surface(window), png);
}

}  // namespace
