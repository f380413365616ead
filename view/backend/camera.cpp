// Video capture for camera faces over V4L2 (see camera.h): the devices, the
// opening of one, its capture thread and the hand-over of frames, the
// camera window's procedure and the snapshot.
#include "view/backend/camera.h"

#include "io/io_support.h"
#include "runtime/console.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"
#include "runtime/stack.h"
#include "view/backend/classes.h"
#include "view/backend/face_access.h"
#include "view/backend/utils.h"

#include <algorithm>
#include <cairo.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace oru::gui::camera {

namespace {

// --- The system's calls ---------------------------------------------------------------

bool system_list(std::vector<std::string>& names) {
    // Appends the /dev entries named video followed by one or more digits; a bare video or a name
    // with other characters after it is skipped. False only when /dev cannot be opened.
    DIR* d = opendir("/dev");
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 5 && n.compare(0, 5, "video") == 0 &&
            std::all_of(n.begin() + 5, n.end(), [](char c) { return c >= '0' && c <= '9'; }))
            names.push_back(n);
    }
    closedir(d);
    return true;
}

int system_ioctl(int fd, unsigned long request, void* arg) {
    int r;
    // A call interrupted by a signal is made again.
    do r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// The real system calls, in the table's order: list, open, ioctl, mmap, munmap, poll, close.
const DeviceIo system_calls = {
    system_list,
    [](const char* path, int flags) { return ::open(path, flags); },
    system_ioctl,
    [](void* a, size_t n, int p, int f, int fd, off_t o) { return ::mmap(a, n, p, f, fd, o); },
    [](void* a, size_t n) { return ::munmap(a, n); },
    [](pollfd* fds, nfds_t n, int t) { return ::poll(fds, n, t); },
    [](int fd) { return ::close(fd); },
};

// When set by set_io, io() returns this table in place of the environment's choice.
const DeviceIo* chosen = nullptr;

Stats the_stats;
// Each opening takes the next number, the first being 1, so messages posted by an earlier opening
// can be told apart.
std::atomic<uint32_t> serials{0};

// Both messages are posted by the capture thread with the opening's serial in wparam.
constexpr uint32_t frame_message = wl::wm::user + 1, preview_message = wl::wm::user + 2;
// The count asked of the driver; the count it grants is the one used.
constexpr int buffers_wanted = 4;

// One printed line, as the backend reports what the OS refused.
void print_line(const std::string& text) {
    // The line goes both to the console and to the text hooks.
    console::print_units(text.data(), i32(text.size()), 1, true);
    dyn_print::call_text_hooks(text.c_str(), int(text.size()), true);
}

// The number after "video", for the numeric order of the nodes.
long node_number(const std::string& name) { return std::strtol(name.c_str() + 5, nullptr, 10); }

// A record cell of the image from the pixels (pushed).
Cell* push_image(uint32_t width, uint32_t height, const uint32_t* pixels) {
    Cell* out = stack::push();
    *out = none::value;
    image::make_at(*out, image_backend::from_memory(width, height, 0, pixels));
    return out;
}

}  // namespace

const DeviceIo& io() {
    if (chosen) return *chosen;
    // ORU_CAMERA_FAKE=N: N devices showing a moving pattern, for scripts (0:
    // none, as on a machine without a camera).
    if (const char* n = std::getenv("ORU_CAMERA_FAKE")) {
        char* end = nullptr;
        const long count = std::strtol(n, &end, 10);
        // The whole value must be digits within 0 to 64: 2 gives Fake Camera 1 and Fake Camera 2
        // at 30 frames a second, while 2x, 65 or an empty value fall through to the system calls.
        if (end != n && *end == 0 && count >= 0 && count <= 64) {
            std::vector<fake::Spec> specs(static_cast<size_t>(count));
            for (long i = 0; i < count; ++i) {
                specs[size_t(i)].name = "Fake Camera " + std::to_string(i + 1);
                specs[size_t(i)].fps = 30;
            }
            fake::install(specs);
            return *chosen;
        }
    }
    return system_calls;
}

// A null table returns io() to the environment's choice or the system calls.
void set_io(const DeviceIo* calls) { chosen = calls; }

Stats& stats() { return the_stats; }

// --- An opened device -----------------------------------------------------------------

struct Capture {
    const DeviceIo* io = nullptr;
    int fd = -1;
    int stop_event = -1;
    uint32_t serial = 0;
    wl::Hwnd window = 0;
    uint32_t width = 0, height = 0, format = 0, stride = 0;
    struct Mapped {
        void* start = nullptr;
        size_t length = 0;
    };
    std::vector<Mapped> buffers;
    bool streaming = false;
    std::thread thread;

    // The hand-over object: the frame for the language and its state word
    // (0 none wanted, 1 wanted, 3 being copied, 2 ready).
    std::vector<uint32_t> frame;
    // Starts at 1, so the first frame after opening is handed over. The thread moves 1 to 3 to 2,
    // or back to 1 when conversion fails; frame_arrival and snapshot set 0 after reading; rearm
    // and snapshot set 1.
    std::atomic<uint32_t> state{1};

    // The preview: converted by the thread while not pending and not
    // hidden; copied into `shown` by the paint, which clears pending.
    std::vector<uint32_t> preview;
    std::atomic<bool> preview_pending{false};
    std::atomic<bool> preview_hidden{false};
    // The preview pixels the paint last copied, made on the first paint with a pending preview.
    cairo_surface_t* shown = nullptr;  // GUI thread only
    bool has_shown = false;

    std::atomic<bool> ended{false};  // the thread ended: stopped, or the device went away

    // The thread is stopped and joined first: the eventfd write wakes its poll, so it never reads
    // a buffer unmapped below.
    ~Capture() {
        if (thread.joinable()) {
            const uint64_t one = 1;
            (void)!write(stop_event, &one, sizeof one);
            thread.join();
        }
        if (streaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            io->ioctl(fd, VIDIOC_STREAMOFF, &type);
        }
        for (const Mapped& m : buffers)
            if (m.start && m.start != MAP_FAILED) io->munmap(m.start, m.length);
        if (fd >= 0) io->close(fd);
        if (stop_event >= 0) ::close(stop_event);
        if (shown) cairo_surface_destroy(shown);
    }

    // YUYV needs at least stride times height bytes, so a short frame fails; every other format is
    // decoded as MJPEG.
    bool convert(const uint8_t* src, size_t used, uint32_t* dst, MjpegDecoder& decoder) {
        if (format == V4L2_PIX_FMT_YUYV) {
            if (used < size_t(stride) * height) return false;
            yuyv_to_bgra(src, stride, dst, width, height);
            return true;
        }
        return decoder.decode(src, used, dst, width, height);
    }

    // One frame from the device, on the capture thread.
    void arrived(const uint8_t* src, size_t used, MjpegDecoder& decoder) {
        const uint32_t* converted = nullptr;
        uint32_t wanted = 1;
        // Only a frame that is wanted is claimed; in states 0, 2 and 3 this frame goes to the
        // preview alone.
        if (state.compare_exchange_strong(wanted, 3)) {
            if (!convert(src, used, frame.data(), decoder)) {
                the_stats.dropped.fetch_add(1);
                state.store(1);  // still wanted
                return;
            }
            the_stats.handed.fetch_add(1);
            converted = frame.data();
            // Sequentially consistent: a full fence, the frame written before it.
            state.store(2, std::memory_order_seq_cst);
            // The message is posted after the store of 2, so the GUI thread finds the frame ready.
            wl::post_message(window, frame_message, serial, 0);
        }
        // A preview is made only while the window shows and the last one has been copied by the
        // paint.
        if (preview_hidden.load() || preview_pending.load(std::memory_order_acquire)) return;
        if (converted) {
            // The frame just handed over is only read from now on.
            std::memcpy(preview.data(), converted, preview.size() * 4);
        } else if (!convert(src, used, preview.data(), decoder)) {
            the_stats.dropped.fetch_add(1);
            return;
        }
        the_stats.previewed.fetch_add(1);
        // The release store pairs with the paint's acquire load, so the preview pixels are written
        // before the flag is seen.
        preview_pending.store(true, std::memory_order_release);
        wl::post_message(window, preview_message, serial, 0);
    }

    void run() {
        MjpegDecoder decoder;
        for (;;) {
            // Waits without a time limit for a frame or the stop event.
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_event, POLLIN, 0}};
            if (io->poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // The stop event ends the thread even when a frame is also ready.
            if (fds[1].revents) break;
            // An error on a streaming device: it went away.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
            if (!(fds[0].revents & POLLIN)) continue;
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (io->ioctl(fd, VIDIOC_DQBUF, &b) < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                break;  // ENODEV, EIO: unplugged; anything else would only repeat
            }
            // A buffer with a bad index or the error flag is not converted but is still queued
            // again.
            if (b.index < buffers.size() && !(b.flags & V4L2_BUF_FLAG_ERROR))
                arrived(static_cast<const uint8_t*>(buffers[b.index].start),
                        std::min<size_t>(b.bytesused, buffers[b.index].length), decoder);
            // A buffer that cannot be queued again ends the thread.
            if (io->ioctl(fd, VIDIOC_QBUF, &b) < 0) break;
        }
        // Set on every way out of the loop.
        ended.store(true);
    }
};

Record::~Record() = default;

namespace {

// Opens the device, chooses its format, maps its buffers and starts it;
// false after printing why it cannot preview.
bool start_device(Capture& c, const std::string& path) {
    const DeviceIo& d = *c.io;
    // Opened non-blocking, so VIDIOC_DQBUF answers EAGAIN rather than waiting when poll woke
    // without a frame.
    c.fd = d.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (c.fd < 0) {
        print_line("Error " + std::to_string(errno) + ": Cannot add videocap to filtergraph");
        print_line("This device cannot preview!");
        return false;
    }
    auto cannot = [] {
        print_line("This device cannot preview!");
        return false;
    };
    v4l2_format now{};
    now.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The current format's size is the size asked for in both attempts below.
    if (d.ioctl(c.fd, VIDIOC_G_FMT, &now) < 0 || !now.fmt.pix.width || !now.fmt.pix.height) return cannot();
    const uint32_t width = now.fmt.pix.width, height = now.fmt.pix.height;
    std::vector<uint32_t> offered;
    // Up to 64 formats are listed, stopping at the first index the driver refuses.
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc f{};
        f.index = i;
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (d.ioctl(c.fd, VIDIOC_ENUM_FMT, &f) < 0) break;
        offered.push_back(f.pixelformat);
    }
    auto set = [&](uint32_t pixel_format, v4l2_format& f) {
        f = {};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = width;
        f.fmt.pix.height = height;
        f.fmt.pix.pixelformat = pixel_format;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        // Counts as set only when the driver keeps the pixel format and gives a non-zero size.
        return d.ioctl(c.fd, VIDIOC_S_FMT, &f) == 0 && f.fmt.pix.pixelformat == pixel_format && f.fmt.pix.width &&
               f.fmt.pix.height;
    };
    auto has = [&](uint32_t f) { return std::find(offered.begin(), offered.end(), f) != offered.end(); };
    v4l2_format f{};
    bool chosen_format = false;
    // YUYV when the device gives it at its current size, else MJPEG at the size it gives.
    if (has(V4L2_PIX_FMT_YUYV) && set(V4L2_PIX_FMT_YUYV, f) && f.fmt.pix.width == width && f.fmt.pix.height == height)
        chosen_format = true;
    else if (has(V4L2_PIX_FMT_MJPEG) && set(V4L2_PIX_FMT_MJPEG, f))
        chosen_format = true;
    if (!chosen_format || f.fmt.pix.width > image_codec::max_side || f.fmt.pix.height > image_codec::max_side)
        return cannot();
    c.format = f.fmt.pix.pixelformat;
    c.width = f.fmt.pix.width;
    c.height = f.fmt.pix.height;
    // At least two bytes a pixel: 640 wide with a bytesperline of 0 gives 1280.
    c.stride = std::max(f.fmt.pix.bytesperline, c.width * 2);

    v4l2_requestbuffers req{};
    req.count = buffers_wanted;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant fewer buffers than asked; zero fails.
    if (d.ioctl(c.fd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) return cannot();
    c.buffers.resize(req.count);
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (d.ioctl(c.fd, VIDIOC_QUERYBUF, &b) < 0) return cannot();
        // Each buffer is mapped and queued before streaming starts. On any failure the buffers
        // already mapped are unmapped by Capture's destructor when select drops it.
        void* p = d.mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, c.fd, b.m.offset);
        if (p == MAP_FAILED) return cannot();
        c.buffers[i] = {p, b.length};
        if (d.ioctl(c.fd, VIDIOC_QBUF, &b) < 0) return cannot();
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (d.ioctl(c.fd, VIDIOC_STREAMON, &type) < 0) return cannot();
    c.streaming = true;
    // On failure here streaming is already on; the destructor turns it off.
    c.stop_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c.stop_event < 0) return cannot();
    const size_t pixels = size_t(c.width) * c.height;
    c.frame.assign(pixels, 0);
    c.preview.assign(pixels, 0);
    // The preview starts hidden when the window is not visible.
    c.preview_hidden.store(!wl::is_window_visible(c.window));
    // The thread starts last, after frame and preview are sized, since arrived writes into both.
    c.thread = std::thread(&Capture::run, &c);
    return true;
}

Capture* capture_of(wl::Hwnd h) {
    Record* r = record_of(h);
    return r ? r->capture.get() : nullptr;
}

// The field `name` of a face found by its word; -1 when it has none.
i32 field_named(const Cell& face, const char* name) {
    if (cell::type_of(face) != type::object) return -1;
    const Cell w = stack::word(symbol::make(name));
    return object::find_word(face, w);
}

// WM_USER + 1: a frame is ready. Only the current opening's hand-over is
// read: a message posted before a close or another opening finds another
// serial number (or no capture) and does nothing.
void frame_arrival(wl::Hwnd h, wl::WParam serial) {
    // A message of another opening, or one arriving when the frame is not ready, changes nothing.
    Capture* c = capture_of(h);
    if (!c || c->serial != serial || c->state.load() != 2) return;
    const Cell* image_field = window_face_field(h, face::image);
    // The frame is stored only while the face's image is none; a face whose image is set keeps it,
    // but the state still goes to 0.
    if (image_field && cell::type_of(*image_field) == type::none) {
        Cell* const top = stack::top;
        Cell* img = push_image(c->width, c->height, c->frame.data());
        // The face is fetched again: making the image may have moved it.
        const Cell* face = face::of_window(h);
        image_field = window_face_field(h, face::image);
        if (face && image_field && cell::type_of(*image_field) == type::none)
            object::set_field(object::context_of(*face), face::image, *img);
        stack::top = top;
    }
    // From 0 no frame is handed over until rearm or snapshot asks for one.
    c->state.store(0, std::memory_order_seq_cst);
}

void paint(wl::Hwnd h) {
    wl::PaintStruct ps;
    cairo_t* cr = wl::begin_paint(h, ps);
    if (!cr) {
        wl::end_paint(h, ps);
        return;
    }
    const wl::Rect client = wl::get_client_rect(h);
    Record* r = record_of(h);
    Capture* c = r ? r->capture.get() : nullptr;
    if (c) {
        // Any paint marks the preview as shown again, so the thread resumes previews after a hide.
        c->preview_hidden.store(false);
        if (c->preview_pending.load(std::memory_order_acquire)) {
            if (!c->shown) c->shown = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(c->width), int(c->height));
            cairo_surface_flush(c->shown);
            auto* data = cairo_image_surface_get_data(c->shown);
            const int stride = cairo_image_surface_get_stride(c->shown);
            // Copied row by row because the surface's stride may be wider than the width times
            // four.
            for (uint32_t y = 0; y < c->height; ++y)
                std::memcpy(data + size_t(y) * stride, c->preview.data() + size_t(y) * c->width, size_t(c->width) * 4);
            cairo_surface_mark_dirty(c->shown);
            c->has_shown = true;
            // Clearing pending lets the thread write the next preview.
            c->preview_pending.store(false, std::memory_order_release);
        }
    }
    wl::WndClass cls;
    // The class's background, else 0xFF000000, whose low 24 bits give black; red is read from bits
    // 16 to 23 here.
    const uint32_t bg = wl::get_class_info("OruCamera", cls) ? cls.background : 0xFF000000u;
    // The source operator makes the background replace what the surface held.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, ((bg >> 16) & 0xFF) / 255.0, ((bg >> 8) & 0xFF) / 255.0, (bg & 0xFF) / 255.0);
    cairo_paint(cr);
    if (c && c->has_shown) {
        // The preview is fitted into the window at the device's ratio and centred.
        const wl::Rect p = place_preview(r->ratio, client.width(), client.height());
        if (!p.empty()) {
            cairo_save(cr);
            cairo_rectangle(cr, p.left, p.top, p.width(), p.height());
            cairo_clip(cr);
            cairo_translate(cr, p.left, p.top);
            cairo_scale(cr, double(p.width()) / c->width, double(p.height()) / c->height);
            cairo_set_source_surface(cr, c->shown, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            // The edge pixels repeat outward: scaled edges stay sharp against the background.
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
    wl::end_paint(h, ps);
}

}  // namespace

Record* record_of(wl::Hwnd h) {
    wl::WindowData* d = wl::window_data(h);
    return d ? static_cast<Record*>(d->native) : nullptr;
}

std::unique_ptr<Record> enum_video_devices(const Cell& face) {
    const DeviceIo& d = io();
    std::vector<std::string> names;
    if (!d.list(names)) {
        print_line("Error Creating Device Enumerator");
        return nullptr;
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return node_number(a) < node_number(b); });
    auto record = std::make_unique<Record>();
    for (const std::string& n : names) {
        const std::string path = "/dev/" + n;
        const int fd = d.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap{};
        if (d.ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // A node's own capabilities; a metadata node of the same camera
            // has neither capture nor streaming.
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                const char* card = reinterpret_cast<const char*>(cap.card);
                // The card name is taken up to its terminator or the whole field, whichever comes
                // first.
                record->devices.push_back({path, std::string(card, strnlen(card, sizeof cap.card))});
            }
        }
        d.close(fd);
    }
    if (record->devices.empty()) {
        print_line("No video capture hardware");
        return nullptr;
    }
    // `data` becomes the block of the names.
    Cell* const top = stack::top;
    // After each append the top is reset, popping the text pushed for it.
    Cell* names_block = block::push_only(i32(record->devices.size()));
    for (const Device& dev : record->devices) {
        Cell* const mark = stack::top;
        block::rs_append(*names_block, *io::push_text(reinterpret_cast<const u8*>(dev.name.data()), dev.name.size(),
                                                      type::string, false));
        stack::top = mark;
    }
    // data is set only on a face object with that many fields.
    if (cell::type_of(face) == type::object && object::get_size(face) > face::data)
        object::set_field(object::context_of(face), face::data, *names_block);
    stack::top = top;
    return record;
}

void init_camera(wl::Hwnd window, const Cell& face_value) {
    Cell* const top = stack::top;
    Cell* face = stack::push(face_value);
    wl::WindowData* wd = wl::window_data(window);
    if (!wd) return;
    std::unique_ptr<Record> record = enum_video_devices(*face);
    wd = wl::window_data(window);
    // Without devices, or without window data, no record is kept and the native pointer is
    // cleared.
    if (!record || !wd) {
        if (wd) wd->native = nullptr;
        stack::top = top;
        return;
    }
    wd->native = record.release();
    const Cell* selected = face::field(*face, face::selected);
    // selected counts from 1. The ratio is reset before selecting, and a float ratio field of the
    // face is updated only when the device opened.
    if (selected && cell::type_of(*selected) == type::integer) {
        record_of(window)->ratio = 0;
        if (select(window, i32(selected->data2) - 1)) {
            const i32 ratio = field_named(*face, "ratio");
            if (ratio >= 0 && cell::type_of(*object::field_value(object::context_of(*face), ratio)) == type::float_)
                object::set_field(object::context_of(*face), ratio, cell::float_(record_of(window)->ratio));
        }
    }
    stack::top = top;
}

bool select(wl::Hwnd window, int32_t index) {
    Record* r = record_of(window);
    const int32_t count = r ? int32_t(r->devices.size()) : 0;
    // An index outside 0 to count minus 1 fires an access error with the 1-based number.
    if (index < 0 || index >= count) fire(ErrorId::access_cannot_open, cell::integer(index + 1));
    // The earlier capture is destroyed, its thread stopped and its device closed, before the new
    // one opens.
    r->capture.reset();
    r->format = r->width = r->height = 0;
    auto c = std::make_unique<Capture>();
    c->io = &io();
    c->window = window;
    c->serial = serials.fetch_add(1) + 1;
    // On failure the record has no capture and a zero format and size.
    if (!start_device(*c, r->devices[size_t(index)].path)) return false;
    // Width over height: 640 by 480 gives 1.333.
    r->ratio = double(c->width) / c->height;
    r->format = c->format, r->width = c->width, r->height = c->height;
    r->capture = std::move(c);
    wl::invalidate_rect(window, nullptr, true);
    return true;
}

void stop(wl::Hwnd window) {
    if (Record* r = record_of(window)) {
        r->capture.reset();
        r->format = r->width = r->height = 0;
        wl::invalidate_rect(window, nullptr, true);
    }
}

void close(wl::Hwnd window) {
    wl::WindowData* d = wl::window_data(window);
    if (!d || !d->native) return;
    // Deleting the record destroys its capture as well.
    delete static_cast<Record*>(d->native);
    d->native = nullptr;
}

wl::Rect place_preview(double ratio, int32_t width, int32_t height) {
    if (!(ratio > 0) || width <= 0 || height <= 0) return {};
    double left = 0, top = 0, w = width, h = height;
    // Example: ratio 4/3 in 800 by 400; 400 times 1.333 is below 800, so width 533.33 at left
    // 133.33 gives 133 to 666 across the full height. Ratio 16/9 in 400 by 400 gives height 225 at
    // top 87.5, rounded to 88 to 313.
    if (height * ratio >= width) {
        h = width / ratio;
        top = (height - h) / 2;
    } else {
        w = height * ratio;
        left = (width - w) / 2;
    }
    auto round = [](double v) { return int32_t(std::floor(v + 0.5)); };
    const int32_t x = round(left), y = round(top);
    return {x, y, x + round(w), y + round(h)};
}

Cell* snapshot(wl::Hwnd window) {
    Capture* c = capture_of(window);
    if (!c) return stack::push(none::value);
    using steady = std::chrono::steady_clock;
    // Forces the wish whatever the state was, then waits up to 3 s for a ready frame, checking
    // every 10 ms.
    c->state.store(1, std::memory_order_seq_cst);
    const auto begun = steady::now();
    while (c->state.load() != 2 && steady::now() - begun < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Gives up the wish unless the thread holds the frame; then waits for its copy.
    uint32_t s;
    // State 1 (no frame came) is taken back to 0 and yields none; state 3 means the thread is
    // copying, so it waits 1 ms and tries again; state 2 or 0 ends the loop as found.
    for (;;) {
        s = 1;
        if (c->state.compare_exchange_strong(s, 0)) {
            s = 0;
            break;
        }
        if (s != 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Only a ready frame becomes an image; the state is then 0, as after frame_arrival.
    Cell* out = s == 2 ? push_image(c->width, c->height, c->frame.data()) : stack::push(none::value);
    c->state.store(0, std::memory_order_seq_cst);
    return out;
}

void rearm(wl::Hwnd window) {
    if (Capture* c = capture_of(window)) {
        uint32_t none_wanted = 0;
        // Only state 0 becomes 1; a frame being copied or ready is left as it is.
        c->state.compare_exchange_strong(none_wanted, 1);
    }
}

void selected_changed(wl::Hwnd window, const Cell& selected) {
    // None stops the capture, an integer selects a device counting from 1, and any other value
    // changes nothing.
    if (cell::type_of(selected) == type::none) stop(window);
    else if (cell::type_of(selected) == type::integer) select(window, i32(selected.data2) - 1);
}

wl::LResult proc(wl::Hwnd h, uint32_t m, wl::WParam wp, wl::LParam lp) {
    switch (m) {
    case wl::wm::destroy: close(h); break;
    case frame_message: frame_arrival(h, wp); break;
    case preview_message:
        // Previews of an earlier opening are ignored; invalidation does not erase, since the paint
        // covers everything.
        if (Capture* c = capture_of(h); c && c->serial == wp) wl::invalidate_rect(h, nullptr, false);
        break;
    case wl::wm::paint: paint(h); return 0;
    case wl::wm::erasebkgnd: return 1;  // the paint covers the whole window
    case wl::wm::size: wl::invalidate_rect(h, nullptr, false); break;
    case wl::wm::showwindow:
        // Hiding the window pauses the previews until the next paint.
        if (Capture* c = capture_of(h); c && !wp) c->preview_hidden.store(true);
        break;
    default: break;
    }
    // Messages handled above, except paint and erase, still reach the default procedure.
    return wl::def_window_proc(h, m, wp, lp);
}

void install() { class_procedures().camera = proc; }

}  // namespace oru::gui::camera
