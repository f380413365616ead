// The evaluator's roads and the switch of each. A road is a shorter way
// through one common case (two integers added, either's arguments fetched, a
// word read through its kept slot) that gives exactly the result, errors,
// events and stack the general road gives; where a road's check fails, it
// falls back to the general road with nothing done. Every road tests its
// bit in `roads_off` before anything else, through road_on.
//
// ORU_EVAL_ROADS is the one list of roads: the enum, the names that
// ORU_EVAL_OFF takes and the fuzzer prints all derive from it.
// interpreter/README.md has one row per road (when it is taken, what it
// checks, where it falls back, its test, its benchmark): keep both in the
// same order.
//
// The switches: all roads are off while a trace run delivers events and
// under ORU_EVAL_GENERAL=1; ORU_EVAL_OFF=name,name turns the named ones off
// for the whole run (so that a difference can be narrowed to one road).
#pragma once

#include "runtime/cell.h"

#include <string>
#include <string_view>

namespace oru::interpreter {

// ORDER ROADS: interpreter/README.md's table.
#define ORU_EVAL_ROADS(X)                                                                                    \
    X(kept_words) X(fetch_plain) X(paren_in_place) X(infix_in_place) X(infix_chain) X(set_plain) X(set_infix) \
        X(code_cache) X(pure_call) X(pure_block) X(plan_loops) X(plan_paths) X(plan_actions) X(plan_switch)    \
            X(plan_refined) X(plan_arg_sets) X(direct_calls) X(pick_poke) X(path_call) X(fetch_run)            \
                X(branch_args) X(fresh_body)

enum class Road : u32 {
#define ORU_ROAD_ENUM(name) name,
    ORU_EVAL_ROADS(ORU_ROAD_ENUM)
#undef ORU_ROAD_ENUM
    count
};
constexpr u32 road_count = static_cast<u32>(Road::count);
static_assert(road_count == 22 && road_count <= 32, "one bit of roads_off a road");

// Every road's bit.
constexpr u32 all_roads = (1u << road_count) - 1;
constexpr u32 road_bit(Road r) { return 1u << static_cast<u32>(r); }

// The roads off now: all while tracing, else roads_chosen_off. Written
// only through set_tracing (trace.h), roads_init and RoadsHeldOff.
extern u32 roads_off;
// The roads off for the whole run: all under ORU_EVAL_GENERAL=1, else
// those ORU_EVAL_OFF names (the program fuzzer sets it for its re-runs).
extern u32 roads_chosen_off;

// Whether the road may be taken now: one test of one bit.
[[gnu::always_inline]] inline bool road_on(Road r) { return !(roads_off & road_bit(r)); }

// Whether every road is off (tracing, or ORU_EVAL_GENERAL=1).
[[gnu::always_inline]] inline bool general_only() { return roads_chosen_off == all_roads; }

// The road's name as ORU_EVAL_OFF takes it.
const char* road_name(Road r);

// The bits of a comma-separated list of road names (spaces around a name
// and empty names are skipped); false, with the first name that is no
// road's in `bad`, when one is unknown.
bool roads_named(std::string_view list, u32& bits, std::string& bad);

// Reads ORU_EVAL_GENERAL and ORU_EVAL_OFF into roads_chosen_off (start-up).
// An unknown name in ORU_EVAL_OFF ends the process with the names it takes.
void roads_init();

// Holds roads off over a stretch of code where they cannot pay. The bits
// join roads_chosen_off as well, so that tracing switched off meanwhile
// keeps them off; when it ends, roads_chosen_off is put back and roads_off
// follows it as set_tracing would set it. Start-up holds the code cache and the pure-call table off while
// the library's modules run: that code runs once, and noting its blocks
// would only touch (and fault in) pages of those tables.
class RoadsHeldOff {
public:
    explicit RoadsHeldOff(u32 bits);
    ~RoadsHeldOff();
    RoadsHeldOff(const RoadsHeldOff&) = delete;
    RoadsHeldOff& operator=(const RoadsHeldOff&) = delete;

private:
    u32 chosen_;
};

}  // namespace oru::interpreter
