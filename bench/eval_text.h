// What the in-process GUI benchmarks share: a millisecond clock and the
// evaluation of Oru text in the global context, a failure printed with the
// text that failed.
#pragma once

#include "codecs/lexer.h"
#include "interpreter/evaluator.h"
#include "runtime/datatypes/context.h"
#include "runtime/stack.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace oru::bench {

inline double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void evaluate(const char* source) {
    Cell* saved = stack::top;
    Cell* code = stack::push(Cell{type::none, 0, 0, 0});  // the lexer allocates before it writes
    i32 used = 0;
    lexer::scan(code, reinterpret_cast<const u8*>(source), static_cast<i32>(std::strlen(source)), lexer::Mode{}, &used);
    context::bind(*code, context::global, false);
    stack::push();
    stack::mark_native(stack::word(0));
    stack::push();
    if (interpreter::eval_block(*code, true) != 0) std::printf("failed: %s\n", source);
    stack::unroll();
    stack::top = saved;
}

}  // namespace oru::bench
