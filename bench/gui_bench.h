// What the in-process GUI benchmarks share beyond evaluating text
// (eval_text.h): starting the language as the program does, opening the X11
// port, and reducing a run's step times to a percentile, keeping the best
// of each measure over the runs.
#pragma once

#include "bench/eval_text.h"
#include "boot/boot.h"
#include "boot/start.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives_output.h"
#include "runtime/collector.h"
#include "runtime/system.h"
#include "view/backend/wl/select.h"
#include "view/backend/wl/wl.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace oru::bench {

// The runtime, the evaluator and the base library, with the collector on.
inline void start_language() {
    natives_output::register_all();
    runtime_init();
    interpreter::init();
    boot::define_base();
    root_allocation = false;
    collector::enable(true);
}

// The window layer on the X11 port (the server in DISPLAY) and the view
// library on it; false, with the reason printed, without a server.
inline bool open_x11(wl::Clock* clock = nullptr) {
    std::string error;
    std::unique_ptr<wl::Port> port = wl::open_port(error);
    if (!port) {
        std::printf("(no X server: %s)\n", error.c_str());
        return false;
    }
    wl::init(std::move(port), clock);
    evaluate("system/view/platform/init");
    return true;
}

// The p-th percentile (0 to 1) of the times, nearest rank; 0 for none.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The best (least) of each measure over the runs, in the order first noted.
struct Best {
    std::map<std::string, double> value;
    std::vector<std::string> order;

    void note(const std::string& name, double ms) {
        const auto it = value.find(name);
        if (it == value.end()) order.push_back(name), value[name] = ms;
        else it->second = std::min(it->second, ms);
    }
    // The median and the 99th percentile of a run's steps, as name-median
    // and name-p99.
    void note_steps(const std::string& name, const std::vector<double>& t) {
        note(name + "-median", percentile(t, 0.5));
        note(name + "-p99", percentile(t, 0.99));
    }
    double operator[](const std::string& name) const {
        const auto it = value.find(name);
        return it == value.end() ? 0 : it->second;
    }
};

}  // namespace oru::bench
