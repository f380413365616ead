// Platform layer on POSIX: mmap for virtual memory, getcwd/chdir, nanosleep,
// the environment, clock_gettime and localtime_r for the clock and zone.
#include "runtime/platform/platform.h"

#include "runtime/console.h"
#include "runtime/halt.h"
#include "runtime/system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace oru::platform {

// The mapping is private and anonymous, so its pages come zero-filled from the kernel; there is no
// null return, because a failed mmap becomes the mem_alloc throw.
void* allocate_virtual(size_t size, bool executable) {
    int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
    void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) system_throw(throw_code::mem_alloc);
    return p;
}

void* allocate_virtual_aligned(size_t size, size_t alignment) {
    // More than asked, then the unaligned start and the rest cut off.
    if (size > SIZE_MAX - alignment) system_throw(throw_code::mem_alloc);
    // Worked example with 4096-byte pages: alignment 65536, size 65536 and mmap returning
    // 0x7f0000003000 map 131072 bytes. Rounding up gives 0x7f0000010000, so 0xD000 bytes are
    // unmapped before it and 0x3000 after it, which leaves exactly size bytes.
    void* p = mmap(nullptr, size + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) system_throw(throw_code::mem_alloc);
    u8* const raw = static_cast<u8*>(p);
    u8* const at = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(raw) + alignment - 1) & ~(alignment - 1));
    if (at > raw) munmap(raw, static_cast<size_t>(at - raw));
    u8* const end = raw + size + alignment;
    // When mmap already returned an aligned address, the front cut is skipped and this cut removes
    // all of the alignment extra bytes.
    if (end > at + size) munmap(at + size, static_cast<size_t>(end - (at + size)));
    return at;
}

bool huge_pages_on_request() {
    // Computed on the first call only and kept in a function-local static; a missing or unreadable
    // file counts as off. The file lists every mode and brackets the selected one, so only a
    // bracketed word matches.
    static const int on = [] {
        const int fd = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        char text[128] = {};
        // One byte is held back so the zeroed buffer stays NUL-terminated for strstr.
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        return n > 0 && (std::strstr(text, "[always]") || std::strstr(text, "[madvise]")) ? 1 : 0;
    }();
    return on != 0;
}

void free_virtual(void* address, size_t size) {
    if (munmap(address, size) != 0) system_throw(throw_code::mem_release);
}

u64 address_space_limit() {
    u64 limit = UINT64_MAX;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit r{};
        if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < limit) limit = r.rlim_cur;
    }
    return limit;
}

void init() { console::init(); }

std::string get_current_dir() {
    // glibc sizes the buffer itself when given none.
    char* dir = getcwd(nullptr, 0);
    if (!dir) return {};
    std::string result(dir);
    std::free(dir);
    return result;
}

bool set_current_dir(const char* path) { return chdir(path) == 0; }

ReadResult read_file(const char* path, std::string& out, u64 limit) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadResult::cannot_open;
    ReadResult result = ReadResult::ok;
    struct stat st {};
    // The size test applies only to regular files, whose st_size is meaningful; for pipes, for
    // devices or after a failed fstat, the limit is enforced in the loop instead.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<u64>(st.st_size) > limit) {
        ::close(fd);
        return ReadResult::too_large;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            result = ReadResult::cannot_open;
            break;
        }
        // Bytes already in out on entry count against the limit too, because the test uses out's
        // total size.
        if (out.size() + static_cast<u64>(n) > limit) {
            result = ReadResult::too_large;
            break;
        }
        out.append(chunk, static_cast<size_t>(n));
    }
    // errno is saved around close so that the caller sees the read's error, not anything close
    // sets.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    // Any failure empties out, including what it held on entry, so a partial read is never
    // returned.
    if (result != ReadResult::ok) out.clear();
    return result;
}

i32 sleep_ms(double seconds) {
    // Examples: 0.0005 s is 0.5 ms, below 1, so 1; 2.5 s gives 2500. The cap comes before the cast
    // because converting a double that is out of i32 range is undefined.
    double ms = seconds * 1000.0;
    if (!(ms >= 1.0)) return 1;  // also NaN
    if (ms >= 2147483647.0) return 0x7FFFFFFF;
    return static_cast<i32>(ms);
}

void sleep(double seconds) {
    timespec end{};
    // The deadline is fixed on the monotonic clock, so wall-clock changes neither stretch nor cut
    // the sleep. A nanosleep cut short by a signal only leads to another pass that recomputes what
    // is left.
    clock_gettime(CLOCK_MONOTONIC, &end);
    const i32 ms = sleep_ms(seconds);
    end.tv_sec += ms / 1000;
    end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Carry: a start at 900000000 ns plus 200 ms gives 1100000000, so one second moves into tv_sec
    // and 100000000 ns remain.
    if (end.tv_nsec >= 1000000000L) end.tv_sec++, end.tv_nsec -= 1000000000L;
    for (;;) {
        if (halt::pending()) return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const i64 left_ns = (static_cast<i64>(end.tv_sec) - now.tv_sec) * 1000000000LL + (end.tv_nsec - now.tv_nsec);
        if (left_ns <= 0) return;
        const i64 step = std::min<i64>(left_ns, static_cast<i64>(halt::slice_ms) * 1000000LL);
        const timespec slice{static_cast<time_t>(step / 1000000000LL), static_cast<long>(step % 1000000000LL)};
        nanosleep(&slice, nullptr);
    }
}

bool set_env(const char* name, const char* value) {
    if (!name || !*name || std::strchr(name, '=')) return false;
    if (!value) return unsetenv(name) == 0;
    return setenv(name, value, 1) == 0;
}

u32 get_env(const char* name, char* buffer, u32 size) {
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value) return 0;
    size_t len = std::strlen(value);
    if (len >= 0xFFFFFFFFu) return 0;  // cannot be reported; treated as unset
    // A value that fits always returns less than size, and a buffer that is too small returns
    // more, so callers can tell the two apart; with size 0 the buffer is never touched.
    if (len + 1 > size) return static_cast<u32>(len + 1);
    std::memcpy(buffer, value, len + 1);
    return static_cast<u32>(len);
}

double get_time(bool precise) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // POSIX time has no leap seconds: the time of day is the remainder.
    double seconds = static_cast<double>(now.tv_sec % 86400);
    // Dividing tv_nsec by 100 first truncates to 100 ns ticks: 123456789 ns becomes 1234567 ticks,
    // which is 0.1234567 s.
    if (precise) seconds += static_cast<double>(now.tv_nsec / 100) / 1e7;
    return seconds;
}

u32 pack_zone(int offset_minutes) {
    // Negating in unsigned arithmetic keeps INT_MIN from overflowing. Example: -330 minutes gives
    // magnitude 330, hours 5, quarters 2 and sign bit 16, so 21 << 2 | 2 = 86. Minutes off a
    // quarter hour round down, and hours are masked to 4 bits.
    u32 magnitude = offset_minutes < 0 ? 0u - static_cast<u32>(offset_minutes) : static_cast<u32>(offset_minutes);
    u32 hours = (magnitude / 60) & 15;
    u32 quarters = (magnitude % 60) / 15;
    if (offset_minutes < 0) hours |= 16;
    return hours << 2 | quarters;
}

u32 get_date(bool utc) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t t = now.tv_sec;
    tm parts{};
    u32 zone = 0;
    if (utc) {
        gmtime_r(&t, &parts);
    } else {
        localtime_r(&t, &parts);
        zone = pack_zone(static_cast<int>(parts.tm_gmtoff / 60));
    }
    u32 year = static_cast<u32>(parts.tm_year + 1900);
    u32 month = static_cast<u32>(parts.tm_mon + 1);
    u32 day = static_cast<u32>(parts.tm_mday);
    // The day takes bits 7 to 11 and the month starts at bit 12, so months 1 to 12 fit below the
    // year at bit 17.
    return year << 17 | month << 12 | day << 7 | zone;
}

Clock get_clock(bool precise, bool utc) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    Clock c{static_cast<i64>(now.tv_sec), precise ? static_cast<double>(now.tv_nsec / 100) / 1e7 : 0.0, 0};
    if (!utc) {
        time_t t = now.tv_sec;
        tm parts{};
        localtime_r(&t, &parts);
        // Unlike get_date, the offset stays in seconds, and it comes from the same tv_sec as the
        // returned seconds.
        c.offset = static_cast<i32>(parts.tm_gmtoff);
    }
    return c;
}

}  // namespace oru::platform
