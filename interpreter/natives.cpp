// The native table's set-up: every group of natives registers from the one
// list below, then every slot 1-107 gets its routine (or the not-done
// stand-in) in the fixed slot order, and the print buffer is made.
#include "interpreter/natives.h"

#include "interpreter/natives_checksum.h"
#include "interpreter/natives_compress.h"
#include "interpreter/natives_control.h"
#include "interpreter/natives_eval.h"
#include "interpreter/natives_math.h"
#include "interpreter/natives_output.h"
#include "interpreter/natives_process.h"
#include "interpreter/natives_series.h"
#include "interpreter/natives_sets.h"
#include "interpreter/natives_system.h"
#include "interpreter/parse.h"

#include "runtime/datatypes/block.h"
#include "runtime/fire.h"

namespace oru::natives {

namespace {

constexpr const char* names[count] = {
#define ORU_NATIVE_NAME(name, word, shape) word,
    ORU_NATIVES(ORU_NATIVE_NAME)
#undef ORU_NATIVE_NAME
};

constexpr const char* shapes[count] = {
#define ORU_NATIVE_SHAPE(name, word, shape) shape,
    ORU_NATIVES(ORU_NATIVE_SHAPE)
#undef ORU_NATIVE_SHAPE
};

// Every group of natives: each hands over its routines (and takes the
// services of the datatype modules its routines use). A new group joins
// this list and registers nowhere else.
constexpr void (*groups[])() = {
    natives_control::register_all, natives_series::register_all,   natives_eval::register_all,
    natives_math::register_all,    natives_sets::register_all,     natives_checksum::register_all,
    natives_process::register_all, natives_compress::register_all, natives_output::register_all,
    natives_system::register_all,  parse::register_all,
};

// Routines handed over by the native groups, by slot - 1.
native::Entry provided[count] = {};
bool filled = false;
Cell print_block{type::none, 0, 0, 0};

}  // namespace

const char* name_of(i32 slot) { return slot >= 1 && slot <= count ? names[slot - 1] : nullptr; }

const char* shape_of(i32 slot) { return slot >= 1 && slot <= count ? shapes[slot - 1] : nullptr; }

u32 not_done(bool, const i32*) { fire(ErrorId::internal_not_done); }

void provide(i32 slot, native::Entry entry) {
    if (slot < 1 || slot > count || !entry) return;
    provided[slot - 1] = entry;
    if (filled) native::table[slot - 1] = entry;
}

Cell& print_buffer() { return print_block; }

void init() {
    for (void (*register_group)() : groups) register_group();
    native::Entry entries[count];
    for (i32 i = 0; i < count; i++) entries[i] = provided[i] ? provided[i] : not_done;
    native::reset_table();
    native::register_entries(count, entries);
    native::describe_slots({count, name_of, shape_of});
    filled = true;
    print_block = *block::make_in(nullptr, 32);
}

}  // namespace oru::natives
