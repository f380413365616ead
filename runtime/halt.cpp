// The halt request flag: see halt.h.
#include "runtime/halt.h"

#include <signal.h>

namespace oru::halt {

// Keeps the halt flag and the count of armed catches as lock-free relaxed atomics that the SIGINT
// handler sets; on_interrupt raises the flag, and check or take clears it, throwing through the
// installed raiser only when armed.
std::atomic<bool> requested{false};
std::atomic<int> armed{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler reads and sets them");

namespace {
void (*raiser)() = nullptr;
}  // namespace

bool take() {
    if (!requested.load(std::memory_order_relaxed)) return false;
    requested.store(false, std::memory_order_relaxed);
    return armed.load(std::memory_order_relaxed) > 0;
}

void check() {
    if (pending() && take() && raiser) raiser();
}

void set_raiser(void (*raise)()) { raiser = raise; }

void on_interrupt(bool last_resort) {
    // With last_resort, an untaken earlier request falls through to end the process.
    if (armed.load(std::memory_order_relaxed) > 0 && !(last_resort && requested.load(std::memory_order_relaxed))) {
        requested.store(true, std::memory_order_relaxed);
        return;
    }
    if (!last_resort) return;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    // The default action restored first makes the raise end the process rather than re-enter this
    // handler.
    sa.sa_handler = SIG_DFL;
    sigaction(SIGINT, &sa, nullptr);
    raise(SIGINT);
}

}  // namespace oru::halt
