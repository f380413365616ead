// The roads' names and their switches at start-up.
#include "interpreter/roads.h"
#include "interpreter/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace oru::interpreter {

// Zero until roads_init runs, so every road is on before start-up reads the environment.
u32 roads_off = 0;
u32 roads_chosen_off = 0;

namespace {

// Built from ORU_EVAL_ROADS in the enum's order, so names[i] names road i and bit i.
constexpr const char* names[road_count] = {
#define ORU_ROAD_NAME(name) #name,
    ORU_EVAL_ROADS(ORU_ROAD_NAME)
#undef ORU_ROAD_NAME
};

}  // namespace

const char* road_name(Road r) {
    const u32 i = static_cast<u32>(r);
    return i < road_count ? names[i] : "?";
}

bool roads_named(std::string_view list, u32& bits, std::string& bad) {
    bits = 0;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        // With no comma left, the list becomes empty and the loop ends after this name.
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name.empty()) continue;
        u32 i = 0;
        while (i < road_count && name != names[i]) i++;
        if (i == road_count) {
            bad = name;
            return false;
        }
        // A name given twice sets the same bit again.
        bits |= 1u << i;
    }
    return true;
}

void roads_init() {
    const char* general = std::getenv("ORU_EVAL_GENERAL");
    u32 off = 0;
    if (const char* list = std::getenv("ORU_EVAL_OFF")) {
        std::string bad;
        if (!roads_named(list, off, bad)) {
            std::fprintf(stderr, "ORU_EVAL_OFF: no road is named \"%s\"; the roads are:", bad.c_str());
            for (const char* name : names) std::fprintf(stderr, " %s", name);
            std::fprintf(stderr, "\n");
            std::exit(2);
        }
    }
    // ORU_EVAL_GENERAL counts only as exactly "1"; ORU_EVAL_OFF is still checked first, so an
    // unknown name exits even under it.
    roads_chosen_off = general && std::strcmp(general, "1") == 0 ? all_roads : off;
    roads_off = roads_chosen_off;
}

// chosen_ keeps the switch as it was, so nested holds put it back in reverse order.
RoadsHeldOff::RoadsHeldOff(u32 bits) : chosen_(roads_chosen_off) {
    roads_chosen_off |= bits;
    roads_off |= bits;
}

// Both switches as set_tracing leaves them, whether or not tracing was
// switched on or off meanwhile.
RoadsHeldOff::~RoadsHeldOff() {
    roads_chosen_off = chosen_;
    // While tracing, every road stays off.
    roads_off = tracing ? all_roads : roads_chosen_off;
}

}  // namespace oru::interpreter
