// The first call of a window or text library function (see
// gui_libraries.cmake): the libraries are opened once, in the order the
// build listed them, and the function is looked up in the library that
// exports it. Each library's handle is asked, never the global scope, which
// would find the program's own stub of the same name.
#include <dlfcn.h>
#include <glib.h>  // g_utf8_skip's declaration, so that ours must match it

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

extern "C" {
extern const unsigned oru_lazy_count;
extern const unsigned oru_lazy_library_count;
extern void* oru_lazy_slots[];
extern const unsigned char oru_lazy_library_of[];
extern const unsigned oru_lazy_name_at[];
extern const char oru_lazy_names[];
extern const char oru_lazy_library_names[];
void* oru_lazy_resolve(unsigned index);
}

// GLib's one data symbol that its headers' macros read (g_utf8_next_char):
// a data symbol cannot be reached through a stub, so the program holds its
// own, a pointer to the length of a UTF-8 sequence by its first byte (1 for
// a byte that starts none), declared as GLib's header declares it.
namespace {
const char utf8_skip[256] = {
#define ORU_ROW(n) n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n,
    ORU_ROW(1) ORU_ROW(1) ORU_ROW(1) ORU_ROW(1) ORU_ROW(1) ORU_ROW(1) ORU_ROW(1) ORU_ROW(1)  // 0x00-0x7F
    ORU_ROW(1) ORU_ROW(1) ORU_ROW(1) ORU_ROW(1)                                              // 0x80-0xBF
    ORU_ROW(2) ORU_ROW(2)                                                                    // 0xC0-0xDF
    ORU_ROW(3)                                                                               // 0xE0-0xEF
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 1, 1                                           // 0xF0-0xFF
#undef ORU_ROW
};
}  // namespace
const gchar* const g_utf8_skip = utf8_skip;

namespace {

constexpr unsigned max_libraries = 32;
void* handles[max_libraries];
std::once_flag opened;

// A missing library or function leaves no way to go on with the call: the
// program says which and stops, as the loader did when they were linked.
[[noreturn]] void give_up(const char* what, const char* name, const char* reason) {
    std::fprintf(stderr, "*** Error: cannot load the %s %s: %s\n", what, name, reason ? reason : "not found");
    std::fflush(stderr);
    _exit(1);
}

void open_all() {
    if (oru_lazy_library_count > max_libraries) give_up("libraries", "of the window layer", "too many");
    const char* name = oru_lazy_library_names;
    for (unsigned i = 0; i < oru_lazy_library_count; i++) {
        handles[i] = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) give_up("library", name, dlerror());
        name += std::strlen(name) + 1;
    }
}

}  // namespace

extern "C" void* oru_lazy_resolve(unsigned index) {
    if (index >= oru_lazy_count) give_up("function", "of the window layer", "no such stub");
    std::call_once(opened, open_all);
    const char* name = oru_lazy_names + oru_lazy_name_at[index];
    void* fn = dlsym(handles[oru_lazy_library_of[index]], name);
    if (!fn) give_up("function", name, dlerror());
    // Another thread may store the same address at the same time.
    std::atomic_ref<void*>(oru_lazy_slots[index]).store(fn, std::memory_order_release);
    return fn;
}
