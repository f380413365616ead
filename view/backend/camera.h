// Video capture for camera faces over V4L2.
//
// A camera window (class OruCamera) keeps its record in the typed native
// slot of its window data: the capture devices found (/dev/video* nodes
// that capture and stream, in numeric order) and the one opened, if any.
// Opening a device chooses YUYV at the device's current size, else MJPEG,
// maps four buffers and starts one capture thread, which waits on the
// device and a stop event.
//
// The capture thread touches nothing but its device, its hand-over object
// and the thread-safe `wl::post_message`: a frame is converted for the
// language only after the thread wins the compare-exchange of the state
// word from 1 (wanted) to 3 (copying); it then stores 2 (ready) and posts
// WM_USER + 1. A preview frame is converted only while the window shows and
// no preview frame waits to be painted, then WM_USER + 2 asks for a paint.
// Frames nobody wants are not converted at all. Both messages carry the
// opening's serial number, so that one posted before a close or another
// opening is ignored. Closing joins the thread before anything is freed.
//
// Device access goes through a table of the calls used (DeviceIo), so that
// tests drive the real V4L2 code with scripted devices (camera_fake.cpp);
// ORU_CAMERA_FAKE=N gives N devices showing a moving pattern.
#pragma once

#include "runtime/cell.h"
#include "view/backend/wl/wl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

namespace oru::gui::camera {

// --- The device seam ------------------------------------------------------------

struct DeviceIo {
    // The entries of /dev named video<N>; false when /dev cannot be read.
    bool (*list)(std::vector<std::string>& names);
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* address, size_t length);
    int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
    int (*close)(int fd);
};
// The calls in use: the fake devices' when ORU_CAMERA_FAKE is a count from
// 0 to 64 (0: no device at all) or a test installed others, else the system's.
const DeviceIo& io();
// Installs a table (null: back to the system's, or ORU_CAMERA_FAKE's). Only
// while no device is open.
void set_io(const DeviceIo*);

// --- Conversions ------------------------------------------------------------------

// YUYV (BT.601, limited range) to opaque pixels 0xFFRRGGBB, rows top-down;
// `stride` bytes a source row. Integer arithmetic only.
void yuyv_to_bgra(const uint8_t* src, size_t stride, uint32_t* dst, uint32_t width, uint32_t height);

// The standard Huffman tables (DHT) put before the scan of a JPEG frame that
// has none, as UVC cameras send them: 1 when inserted (into `out`), 0 when
// the frame has its own (out untouched), -1 for a frame whose markers do not
// reach a scan.
int insert_huffman_tables(const uint8_t* src, size_t size, std::vector<uint8_t>& out);

// An MJPEG frame decoded by TurboJPEG into opaque pixels, with the tables
// inserted when missing. False, with dst in any state, when the frame does
// not decode or is not width x height. One decoder per thread.
class MjpegDecoder {
public:
    MjpegDecoder();
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;
    bool decode(const uint8_t* src, size_t size, uint32_t* dst, uint32_t width, uint32_t height);

private:
    void* handle_ = nullptr;
    std::vector<uint8_t> fixed_;  // a frame with the tables inserted
};

// --- Records -------------------------------------------------------------------------

// What the capture threads converted, for the tests of "no frame wanted,
// nothing converted".
struct Stats {
    std::atomic<uint64_t> handed{0};     // frames converted for the language
    std::atomic<uint64_t> previewed{0};  // frames converted for the preview
    std::atomic<uint64_t> dropped{0};    // frames that failed to convert or had the wrong size
};
Stats& stats();

struct Capture;  // an opened device and its thread (camera.cpp)

struct Device {
    std::string path;  // /dev/videoN
    std::string name;  // the driver's card name
};

struct Record {
    std::vector<Device> devices;
    std::unique_ptr<Capture> capture;
    double ratio = 0;  // width / height of the opened video
    // The opened video's format (V4L2 pixel format) and size; 0 when none.
    uint32_t format = 0, width = 0, height = 0;
    ~Record();
};

// The record of a camera window; null when it has none.
Record* record_of(wl::Hwnd);

// gui/init-camera: enumerates the devices into the face's `data`; with an
// integer `selected` opens device `selected` and starts it, and a float!
// `ratio` field of the face receives the video's aspect ratio.
void init_camera(wl::Hwnd window, const Cell& face);
// gui/enum-video-devices: a new record of the devices; the face's `data`
// becomes the block of their names. Null, with the line printed, when /dev
// cannot be read or holds no capture device (then `data` is left as it was).
std::unique_ptr<Record> enum_video_devices(const Cell& face);
// gui/camera-select (0-based index): access/cannot-open with index + 1
// outside the list; stops and releases the previous device; opens and
// starts this one. False, with a line printed, when it cannot preview.
bool select(wl::Hwnd window, int32_t index);
// gui/camera-stop: the device stops (thread joined, buffers unmapped,
// device closed); the record and its device list stay.
void stop(wl::Hwnd window);
// gui/camera-close: stop, then the record is freed and the slot cleared.
void close(wl::Hwnd window);
// gui/camera-place-preview: the rectangle of the video inside width x
// height keeping the aspect ratio, centred, halves rounded up; empty with
// no ratio.
wl::Rect place_preview(double ratio, int32_t width, int32_t height);
// gui/camera-snapshot: waits up to three seconds (monotonic) for one frame;
// the image! pushed, or none.
Cell* snapshot(wl::Hwnd window);
// The face's `image` was set to none: a frame is wanted again.
void rearm(wl::Hwnd window);
// The face's `selected` changed: none stops the capture, an integer n opens
// device n (1-based) and starts it.
void selected_changed(wl::Hwnd window, const Cell& selected);

// gui/camera-proc: the window procedure of OruCamera.
wl::LResult proc(wl::Hwnd, uint32_t message, wl::WParam, wl::LParam);
// Installs the procedure in the class table.
void install();

// --- Fake devices (camera_fake.cpp) ---------------------------------------------

namespace fake {

struct Spec {
    std::string name = "Fake Camera";
    std::vector<uint32_t> formats;  // V4L2 pixel formats offered, in order (empty: YUYV)
    uint32_t width = 320, height = 240;
    // Sizes at which YUYV is offered; empty: any.
    std::vector<std::pair<uint32_t, uint32_t>> yuyv_sizes;
    double fps = 0;         // > 0: a moving YUYV pattern at this rate; 0: frames as pushed
    int open_errno = 0;     // opening fails with this error after the first (the enumeration's)
    bool capture = true;    // capability bits: video capture ...
    bool streaming = true;  // ... and streaming
};

// Replaces the device calls with these devices (/dev/video0 ...);
// `dev_readable` false makes listing /dev fail.
void install(const std::vector<Spec>& devices, bool dev_readable = true);
// Back to the system's calls.
void uninstall();
// A frame device n (from 0) delivers next: raw YUYV or MJPEG bytes.
void push_frame(size_t device, std::vector<uint8_t> bytes);
// The device goes away: its waits end with an error, its calls with ENODEV.
void unplug(size_t device);
// The frames device n has delivered.
uint64_t delivered(size_t device);
// The moving pattern of frame `n`, in YUYV (fps devices deliver these).
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, uint64_t n);
// The table of calls of the installed fakes.
const DeviceIo& calls();

}  // namespace fake

}  // namespace oru::gui::camera
