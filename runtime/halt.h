// The halt request: Ctrl+C (SIGINT) asking the running evaluation to stop.
//
// A halt is a throw of the word `halt-request` with the name `console`, as
// `halt` makes; only a catch of the name `console` (the console's command,
// do-file, a script's run) takes it. So the request is armed only while such
// a catch runs: `Armed` guards count them, and the signal handler sets the
// flag only when the count is above zero. Outside them a Ctrl+C asks
// nothing, and a stale flag is dropped where it is found: a halt never
// escapes to where no catch can take it.
//
// The evaluator tests the flag at every block it enters (each loop
// iteration and each function call) with one relaxed load. Blocking work
// below it (waiting on a child process, a transfer, a sleep, a file read,
// the parse engine's steps) tests it too and calls `raise`, which throws the
// halt from where it is; whatever that work holds is undone by its guards
// on the way out.
#pragma once

#include <atomic>

namespace oru::halt {

extern std::atomic<bool> requested;
extern std::atomic<int> armed;

// Blocking waits wake this often (milliseconds) to look for a request: the
// signal may reach another thread and leave the wait running.
constexpr int slice_ms = 100;

inline bool pending() { return requested.load(std::memory_order_relaxed); }

// While one lives, a Ctrl+C may ask for a halt; when the last one goes, a
// request not taken is dropped.
struct Armed {
    Armed() { armed.fetch_add(1, std::memory_order_relaxed); }
    ~Armed() {
        if (armed.fetch_sub(1, std::memory_order_relaxed) == 1) requested.store(false, std::memory_order_relaxed);
    }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// Takes the pending request: false when none may be taken (none pending,
// or none armed: the flag is then dropped), else true with the flag
// cleared; the caller then throws the halt.
bool take();

// Throws the halt as `halt` would, from C++ code below the evaluator, when
// a request is pending and armed; returns otherwise. The throw itself is
// the evaluator's (set_raiser), installed at start-up.
void check();

// The evaluator's way to throw the halt from a native's C++ code; it does
// not return.
void set_raiser(void (*raise)());

// What the SIGINT handler does (async-signal-safe): sets the flag when
// armed. With `last_resort`, a Ctrl+C while nothing is armed, or while the
// request before it has not been taken yet, ends the process as SIGINT's
// default action does: a script stuck where no halt is taken still stops.
void on_interrupt(bool last_resort);

}  // namespace oru::halt
