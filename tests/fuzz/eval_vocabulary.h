// The program fuzzer's vocabulary: what can be called, read once from the
// running runtime's global context (natives and actions by slot, then every
// other callable, operator and typeset), with each callable's arguments and
// refinements as its spec gives them. The grammar (eval_grammar.cpp) draws
// its calls from here.
#pragma once

#include "eval_grammar.h"

#include <string>
#include <vector>

namespace oru::eval_grammar {

// The types an argument takes, as the spec's type block gives them (every
// type when it has none).
struct Param {
    enum Fetch { evaluated, literal, got } fetch = evaluated;
    Cell types{};
    bool typed = false;
};

struct Refinement {
    std::string name;
    std::vector<Param> params;
};

struct Callable {
    std::string name;
    u32 kind = 0;  // native!, action!, op!, function! or routine!
    std::vector<Param> params;
    std::vector<Refinement> refinements;
    bool varying = false;  // its answer differs from one run to the next
};

extern std::vector<Callable> callables;
extern std::vector<std::string> operators;
extern std::vector<std::string> typeset_words;

}  // namespace oru::eval_grammar
