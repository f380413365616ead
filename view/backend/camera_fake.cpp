// Fake capture devices behind the device seam: the V4L2 calls the camera
// code makes (capabilities, formats, buffers, streaming, waiting) answered
// in memory, so that tests and scripts run the real capture code. A device
// delivers frames pushed by a test, or a moving YUYV pattern at its frame
// rate. Each opened device's descriptor is an eventfd of its own, which a
// push or an unplug signals, so waiting on it mixes with real descriptors
// (the capture thread's stop event). Every call may come from any thread.
#include "view/backend/camera.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>

#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace oru::gui::camera::fake {

namespace {

// One simulated device per installed spec; its index N is the N of "/dev/videoN" and "videoN". Its
// frame queue is shared by every descriptor opened on it, so whichever descriptor dequeues first
// takes a pushed frame. `delivered` counts frames handed out over all opens and becomes the buffer
// sequence number.
struct FakeDevice {
    Spec spec;
    std::deque<std::vector<uint8_t>> frames;  // pushed, not yet delivered
    bool unplugged = false;
    uint64_t delivered = 0;
    uint32_t opens = 0;
};

// Per-descriptor state. The buffers are owned here and map hands out pointers into them. `queued`
// keeps the QBUF order, and DQBUF fills the front index. `generated` is the frame number given to
// pattern, so each generated frame moves the bands on.
struct Opened {
    size_t device;
    uint32_t format, width, height;
    size_t buffer_size = 0;
    std::vector<std::vector<uint8_t>> buffers;
    std::deque<uint32_t> queued;
    bool streaming = false;
    int64_t next_due = 0;  // fps devices: the time of the next frame
    uint64_t generated = 0;
};

// One mutex for all the state below, `dev_readable` and `opened` included; each entry point takes
// it, and the helpers up to list expect it held.
std::mutex lock;
std::vector<FakeDevice> devices;  // guarded by lock
// When false, list fails as if the device directory could not be read; install sets it and
// uninstall restores true.
bool dev_readable = true;
// Keyed by the eventfd handed out as the descriptor; entries leave through close_device or
// uninstall.
std::map<int, Opened> opened;  // by descriptor

// Monotonic nanoseconds, e.g. 2 s and 5 ns give 2'000'000'005.
int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Sets errno and returns -1, the system-call convention the seam's callers check.
int fail(int error) {
    errno = error;
    return -1;
}

// Adds one to the eventfd counter, making the descriptor readable so a poll on it wakes; the
// write's result is discarded.
void signal(int fd) {
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

// Wakes every descriptor opened on the device; the caller holds the lock.
void signal_device(size_t device) {
    for (const auto& [fd, o] : opened)
        if (o.device == device) signal(fd);
}

// Only YUYV has a row size, two bytes per pixel, e.g. width 640 gives 1280; other formats report
// 0.
uint32_t bytes_per_line(uint32_t format, uint32_t width) { return format == V4L2_PIX_FMT_YUYV ? width * 2 : 0; }

// Whether the opened device has a frame to hand out now; else, for an fps
// device, the nanoseconds until it has (-1: only a push brings one).
bool frame_ready(Opened& o, int64_t& wait) {
    wait = -1;
    FakeDevice& d = devices[o.device];
    // Without STREAMON and a queued buffer nothing is ready, and `wait` stays -1 so the waiter
    // sets no timer for this descriptor.
    if (!o.streaming || o.queued.empty()) return false;
    // Pushed frames go ahead of the generated pattern.
    if (!d.frames.empty()) return true;
    if (d.spec.fps <= 0) return false;
    const int64_t now = now_ns();
    // E.g. next_due 10 ms ahead leaves false with wait = 10'000'000.
    if (now >= o.next_due) return true;
    wait = o.next_due - now;
    return false;
}

bool list(std::vector<std::string>& names) {
    std::lock_guard<std::mutex> g(lock);
    if (!dev_readable) return false;
    // Appends without clearing, one name per device index.
    for (size_t i = 0; i < devices.size(); ++i) names.push_back("video" + std::to_string(i));
    // In the order of names, as a directory may list them: video10 before video2.
    std::sort(names.begin(), names.end());
    return true;
}

int open_device(const char* path, int) {
    std::lock_guard<std::mutex> g(lock);
    const std::string p = path;
    // Only "/dev/video..." paths exist; anything else is ENOENT.
    if (p.compare(0, 10, "/dev/video") != 0) return fail(ENOENT);
    // E.g. "/dev/video3" gives 3; strtoul yields 0 when no digits follow.
    const size_t n = size_t(std::strtoul(p.c_str() + 10, nullptr, 10));
    if (n >= devices.size()) return fail(ENOENT);
    FakeDevice& d = devices[n];
    // With open_errno set, the first open succeeds and every later one fails with that errno; this
    // is checked before unplugging.
    if (d.spec.open_errno && d.opens > 0) return fail(d.spec.open_errno);
    if (d.unplugged) return fail(ENODEV);
    // Each open gets a fresh non-blocking eventfd, so draining it in wait never blocks; if eventfd
    // fails, its errno stands.
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return -1;
    ++d.opens;
    Opened o;
    o.device = n;
    // Starts on the first offered format, YUYV when the spec lists none, at the spec's size until
    // S_FMT.
    o.format = d.spec.formats.empty() ? V4L2_PIX_FMT_YUYV : d.spec.formats[0];
    o.width = d.spec.width;
    o.height = d.spec.height;
    opened[fd] = std::move(o);
    return fd;
}

void fill_format(const Opened& o, v4l2_format& f) {
    f.fmt.pix.width = o.width;
    f.fmt.pix.height = o.height;
    f.fmt.pix.pixelformat = o.format;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    f.fmt.pix.bytesperline = bytes_per_line(o.format, o.width);
    // sizeimage is always width × height × 2 whatever the format, e.g. 640×480 gives 614400.
    f.fmt.pix.sizeimage = o.width * o.height * 2;
}

// Answers the ioctl requests the capture code makes; `arg` must point at the struct the request
// names, and unknown requests give ENOTTY.
int control(int fd, unsigned long request, void* arg) {
    std::lock_guard<std::mutex> g(lock);
    auto it = opened.find(fd);
    if (it == opened.end()) return fail(EBADF);
    Opened& o = it->second;
    FakeDevice& d = devices[o.device];
    // An unplugged device fails every request with ENODEV, STREAMOFF included.
    if (d.unplugged) return fail(ENODEV);
    const std::vector<uint32_t> formats = d.spec.formats.empty() ? std::vector<uint32_t>{V4L2_PIX_FMT_YUYV}
                                                                 : d.spec.formats;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        *cap = {};
        std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "fake");
        std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s", d.spec.name.c_str());
        uint32_t caps = 0;
        // device_caps follow the spec's flags, so a spec can present a node lacking capture or
        // streaming.
        if (d.spec.capture) caps |= V4L2_CAP_VIDEO_CAPTURE;
        if (d.spec.streaming) caps |= V4L2_CAP_STREAMING;
        cap->device_caps = caps;
        // The whole device has more than this node: its capabilities say so.
        cap->capabilities = caps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_G_FMT: fill_format(o, *static_cast<v4l2_format*>(arg)); return 0;
    case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        // An index past the list gives EINVAL, which ends the caller's enumeration; only
        // pixelformat is filled.
        if (f->index >= formats.size()) return fail(EINVAL);
        f->pixelformat = formats[f->index];
        return 0;
    }
    case VIDIOC_S_FMT: {
        // Refused while buffers exist; REQBUFS with count 0 empties them and allows it again.
        if (o.streaming || !o.buffers.empty()) return fail(EBUSY);
        auto* f = static_cast<v4l2_format*>(arg);
        // As drivers do: an unknown format becomes the first offered, and a
        // size the format lacks the nearest it has (here: its first).
        o.format = std::find(formats.begin(), formats.end(), f->fmt.pix.pixelformat) != formats.end()
                       ? f->fmt.pix.pixelformat
                       : formats[0];
        // The requested size is ignored. E.g. with a 1280×720 spec and yuyv_sizes {640×480}, a
        // YUYV request ends at 640×480.
        o.width = d.spec.width;
        o.height = d.spec.height;
        const auto& sizes = d.spec.yuyv_sizes;
        if (o.format == V4L2_PIX_FMT_YUYV && !sizes.empty() &&
            std::find(sizes.begin(), sizes.end(), std::make_pair(o.width, o.height)) == sizes.end())
            o.width = sizes[0].first, o.height = sizes[0].second;
        fill_format(o, *f);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (o.streaming) return fail(EBUSY);
        // At most 8 buffers; 0 frees all of them.
        r->count = std::min<uint32_t>(r->count, 8);
        // At least 64 KiB: 160×120 needs 38400 and gets 65536, while 640×480 gets 614400.
        o.buffer_size = std::max<size_t>(size_t(o.width) * o.height * 2, 1 << 16);
        o.buffers.assign(r->count, std::vector<uint8_t>(o.buffer_size));
        // The old queue goes, because its indices may no longer exist.
        o.queued.clear();
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= o.buffers.size()) return fail(EINVAL);
        b->length = uint32_t(o.buffer_size);
        // map divides this offset back into the index, e.g. index 2 of 614400-byte buffers gives
        // 1228800.
        b->m.offset = uint32_t(b->index * o.buffer_size);
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= o.buffers.size()) return fail(EINVAL);
        o.queued.push_back(b->index);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        int64_t wait;
        // EAGAIN, as from a non-blocking device; the caller waits through wait and retries.
        if (!frame_ready(o, wait)) return fail(EAGAIN);
        std::vector<uint8_t> bytes;
        if (!d.frames.empty()) {
            bytes = std::move(d.frames.front());
            d.frames.pop_front();
        } else {
            bytes = pattern(o.width, o.height, o.generated++);
            // fps is positive here, because frame_ready returns true with no pushed frame only
            // when fps > 0. E.g. 30 fps gives a period of 33'333'333 ns.
            const int64_t period = int64_t(1e9 / d.spec.fps);
            o.next_due += period;
            if (o.next_due < now_ns()) o.next_due = now_ns() + period;  // frames missed are skipped
        }
        const uint32_t index = o.queued.front();
        o.queued.pop_front();
        // Longer frames are cut to the buffer; a shorter one leaves the buffer's older bytes after
        // bytesused.
        const size_t n = std::min(bytes.size(), o.buffer_size);
        std::copy_n(bytes.begin(), n, o.buffers[index].begin());
        b->index = index;
        b->bytesused = uint32_t(n);
        b->flags = 0;
        // Counts across all descriptors of the device.
        b->sequence = uint32_t(d.delivered++);
        return 0;
    }
    case VIDIOC_STREAMON:
        // Streaming needs buffers; next_due = now makes the first pattern frame due at once.
        if (o.buffers.empty()) return fail(EINVAL);
        o.streaming = true;
        o.next_due = now_ns();
        return 0;
    case VIDIOC_STREAMOFF:
        o.streaming = false;
        // The buffers stay; only the queue is dropped.
        o.queued.clear();
        return 0;
    default: return fail(ENOTTY);
    }
}

// Hands out the descriptor's own buffer rather than a new mapping, so the pointer lives until
// REQBUFS reassigns the buffers or the descriptor closes. `length` may not exceed one buffer.
void* map(void*, size_t length, int, int, int fd, off_t offset) {
    std::lock_guard<std::mutex> g(lock);
    auto it = opened.find(fd);
    if (it == opened.end() || !it->second.buffer_size) return MAP_FAILED;
    const size_t index = size_t(offset) / it->second.buffer_size;
    if (index >= it->second.buffers.size() || length > it->second.buffer_size) return MAP_FAILED;
    return it->second.buffers[index].data();
}

// Nothing to release, since map allocated nothing.
int unmap(void*, size_t) { return 0; }

// Takes the lock itself, so it must not be called while the lock is held; wait calls it between
// its locked sections.
bool opened_q(int fd) {
    std::lock_guard<std::mutex> g(lock);
    return opened.count(fd) != 0;
}

// Stands in for poll. The fakes are checked under the lock, then all descriptors are polled, with
// the fakes' eventfds as POLLIN, until a fake's frame is due or the deadline. Readiness is then
// worked out again, and the loop runs until something is ready or time is up.
int wait(pollfd* fds, nfds_t count, int timeout_ms) {
    // -1 means no deadline; a timeout of 0 returns after one pass.
    const int64_t deadline = timeout_ms < 0 ? -1 : now_ns() + int64_t(timeout_ms) * 1'000'000;
    for (;;) {
        int64_t soonest = -1;
        bool any_fake_ready = false;
        {
            std::lock_guard<std::mutex> g(lock);
            for (nfds_t i = 0; i < count; ++i) {
                fds[i].revents = 0;
                auto it = opened.find(fds[i].fd);
                if (it == opened.end()) continue;
                int64_t w;
                // An unplugged device reports POLLERR whatever events were asked for.
                if (devices[it->second.device].unplugged) fds[i].revents = POLLERR;
                else if (frame_ready(it->second, w)) fds[i].revents = POLLIN;
                else if (w >= 0 && (soonest < 0 || w < soonest)) soonest = w;
                if (fds[i].revents) any_fake_ready = true;
            }
        }
        // The real descriptors, and the fakes' events, waited on at most
        // until the next frame is due or the caller's time is up.
        int64_t wait_ns = soonest;
        if (deadline >= 0) {
            const int64_t left = std::max<int64_t>(deadline - now_ns(), 0);
            wait_ns = wait_ns < 0 ? left : std::min(wait_ns, left);
        }
        // With a fake already ready, the poll only samples the real descriptors without blocking.
        if (any_fake_ready) wait_ns = 0;
        // A copy, so the fakes can wait for POLLIN on their eventfd without altering the caller's
        // requested events.
        std::vector<pollfd> real(fds, fds + count);
        for (pollfd& p : real) {
            p.revents = 0;
            if (opened_q(p.fd)) p.events = POLLIN;
        }
        // Rounded up to whole milliseconds so poll does not wake before the frame is due, e.g.
        // 1'000'001 ns gives 2 ms; -1 blocks until a push, an unplug or a real descriptor.
        const int r = ::poll(real.data(), count, wait_ns < 0 ? -1 : int((wait_ns + 999'999) / 1'000'000));
        // A failing poll's result and errno go straight to the caller.
        if (r < 0) return r;
        int ready = 0;
        {
            std::lock_guard<std::mutex> g(lock);
            for (nfds_t i = 0; i < count; ++i) {
                auto it = opened.find(fds[i].fd);
                if (it == opened.end()) {
                    fds[i].revents = real[i].revents;
                } else {
                    uint64_t drained;
                    // Drains the counter so the eventfd does not stay readable and spin the loop;
                    // the count is unused, since readiness is recomputed from the state.
                    if (real[i].revents & POLLIN) (void)!read(fds[i].fd, &drained, sizeof drained);
                    int64_t w;
                    if (devices[it->second.device].unplugged) fds[i].revents = POLLERR;
                    else if (frame_ready(it->second, w)) fds[i].revents = POLLIN;
                }
                if (fds[i].revents) ++ready;
            }
        }
        // Woken with nothing ready, for example after another descriptor took the pushed frame:
        // poll again. With no deadline, this goes on until something is ready.
        if (ready || (deadline >= 0 && now_ns() >= deadline)) return ready;
    }
}

int close_device(int fd) {
    std::lock_guard<std::mutex> g(lock);
    // Unknown descriptors give EBADF and close nothing.
    if (opened.erase(fd) == 0) return fail(EBADF);
    return ::close(fd);
}

// Aggregate initialisation: the order must match DeviceIo's members.
const DeviceIo fake_calls = {list, open_device, control, map, unmap, wait, close_device};

}  // namespace

// Replaces the device list with fresh counters and queues, then points the seam at the fakes
// outside the lock.
void install(const std::vector<Spec>& specs, bool readable) {
    {
        std::lock_guard<std::mutex> g(lock);
        devices.clear();
        for (const Spec& s : specs) devices.push_back({s, {}, false, 0, 0});
        dev_readable = readable;
    }
    set_io(&fake_calls);
}

void uninstall() {
    // Detaches the seam first, then closes every fake descriptor.
    set_io(nullptr);
    std::lock_guard<std::mutex> g(lock);
    for (const auto& [fd, o] : opened) ::close(fd);
    opened.clear();
    devices.clear();
    dev_readable = true;
}

void push_frame(size_t device, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> g(lock);
    // An out-of-range device is ignored.
    if (device >= devices.size()) return;
    devices[device].frames.push_back(std::move(bytes));
    // Wakes every descriptor on the device, though only one will dequeue the frame.
    signal_device(device);
}

void unplug(size_t device) {
    std::lock_guard<std::mutex> g(lock);
    if (device >= devices.size()) return;
    // Lasts until the next install: opens and requests then fail with ENODEV, and wait reports
    // POLLERR.
    devices[device].unplugged = true;
    signal_device(device);
}

uint64_t delivered(size_t device) {
    std::lock_guard<std::mutex> g(lock);
    // 0 for an unknown device.
    return device < devices.size() ? devices[device].delivered : 0;
}

std::vector<uint8_t> pattern(uint32_t width, uint32_t height, uint64_t n) {
    // Diagonal luma bands moving right, over a three-by-three chroma grid.
    std::vector<uint8_t> out(size_t(width) * height * 2);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = out.data() + size_t(y) * width * 2;
        // Two pixels per step in Y0 U Y1 V order; an odd width leaves the last pixel's bytes zero.
        for (uint32_t x = 0; x + 1 < width; x += 2) {
            const uint32_t band = uint32_t((x + y + 4 * n) % 256);
            // The band 0..255 is scaled into luma 16..235, e.g. band 255 gives 16 + 219 = 235;
            // each frame shifts the band by 4.
            row[x * 2] = uint8_t(16 + band * 219 / 255);
            // U by column third gives 58, 128 or 198, e.g. width 640 and x = 500: 1500 / 640 = 2,
            // so 198; V below does the same by row third.
            row[x * 2 + 1] = uint8_t(128 + (int((x * 3 / width) % 3) - 1) * 70);
            row[x * 2 + 2] = uint8_t(16 + uint32_t((x + 1 + y + 4 * n) % 256) * 219 / 255);
            row[x * 2 + 3] = uint8_t(128 + (int((y * 3 / height) % 3) - 1) * 70);
        }
    }
    return out;
}

const DeviceIo& calls() { return fake_calls; }

}  // namespace oru::gui::camera::fake
