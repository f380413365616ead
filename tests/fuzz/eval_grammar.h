// The program fuzzer's grammar (eval_fuzz.cpp runs what it writes): input
// bytes read one decision at a time become the text of an Oru program, its
// statements kept apart. Calls draw every callable word the global context
// holds at start-up, read once the runtime has started (collect_vocabulary);
// arguments come from a table of literal generators, one row per datatype.
#pragma once

#include "runtime/cell.h"

#include <cstddef>
#include <string>
#include <vector>

namespace oru::eval_grammar {

struct Program {
    std::vector<std::string> statements;
    // The program calls something whose outcome varies from run to run (the
    // clock, random numbers...): its runs are not compared.
    bool varying = false;
};

// Reads what can be called from the running runtime's global context, once,
// after start-up; then checks that every datatype has a literal generator.
void collect_vocabulary();
void check_literal_rows();

// The program the input chooses (every input gives a finite one).
Program write(const u8* data, size_t size);

// ORU_FUZZ_VOCABULARY=1: what the grammar calls, one callable a line (its
// datatype, name, argument count and refinements), then the operators.
void print_vocabulary();

}  // namespace oru::eval_grammar
