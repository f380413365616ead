// The thread a fuzz target's inputs run on: the runtime needs the
// interpreter's large stack, which libFuzzer's own thread does not have.
// `start` runs once on that thread before the first input; each input is
// then handed over to `run` there, and the caller waits for it to finish.
#pragma once

#include "runtime/system.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace oru::fuzz {

struct InterpreterThread {
    void (*start)() = nullptr;
    void (*run)(const uint8_t* data, size_t size) = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool ready = false;
    bool pending = false;
};

inline InterpreterThread& interpreter_thread() {
    static InterpreterThread& job = *new InterpreterThread;  // never destroyed: the thread outlives exit
    return job;
}

inline void* interpreter_thread_main(void*) {
    InterpreterThread& job = interpreter_thread();
    job.start();
    std::unique_lock<std::mutex> hold(job.lock);
    job.ready = true;
    job.changed.notify_all();
    for (;;) {
        job.changed.wait(hold, [&] { return job.pending; });
        job.run(job.data, job.size);
        job.pending = false;
        job.changed.notify_all();
    }
    return nullptr;
}

// Starts the thread and waits for `start` to have run; `name` names the
// target in the message of a thread that cannot be made.
inline void start_interpreter_thread(const char* name, void (*start)(), void (*run)(const uint8_t*, size_t)) {
    InterpreterThread& job = interpreter_thread();
    job.start = start;
    job.run = run;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, interpreter_stack_size);
    pthread_t thread;
    if (pthread_create(&thread, &attr, interpreter_thread_main, nullptr) != 0) {
        std::fprintf(stderr, "%s: no thread for the interpreter\n", name);
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_detach(thread);
    std::unique_lock<std::mutex> hold(job.lock);
    job.changed.wait(hold, [&] { return job.ready; });
}

// The leak checker's default suppressions for a fuzz target (as
// tools/lsan.supp gives the sanitizer build's tests): fontconfig, cairo,
// libXrandr, Pango, GLib and HarfBuzz keep records they free only at exit,
// and a program that measures or draws text reaches them, so without these
// the check at the end of a fuzzing run reports them. A target's
// __lsan_default_suppressions returns it.
inline constexpr const char* library_leak_suppressions =
    "leak:libcairo.so\nleak:libfontconfig.so\nleak:libXrandr.so\nleak:libpango\nleak:libglib\nleak:libharfbuzz\n";

// Runs one input on the thread and waits for it.
inline void run_on_interpreter_thread(const uint8_t* data, size_t size) {
    InterpreterThread& job = interpreter_thread();
    std::unique_lock<std::mutex> hold(job.lock);
    job.data = data;
    job.size = size;
    job.pending = true;
    job.changed.notify_all();
    job.changed.wait(hold, [&] { return !job.pending; });
}

}  // namespace oru::fuzz
