// Start-up of the whole system below the boot image.
//
// runtime_init starts each layer in order, lowest first, so that every
// layer finds the ones below it ready and installs its hooks into them
// before anything can call through one: the runtime (core_init), then the
// codecs (the lexer's tables and loaders, the image codecs), the io services
// behind file! and url!, and the interpreter (every native group from its
// one list, parse, the evaluator). runtime_shutdown (runtime/runtime.h)
// undoes all of it.
#pragma once

#include "runtime/runtime.h"

namespace oru {

void runtime_init();

}  // namespace oru
