// Copying a list with its words bound to a context in one walk.
#pragma once

#include "runtime/cell.h"

namespace oru::context {

// copy/deep of the list (from its position) into *result, with the copy's
// words bound to ctx as bind would bind them (self_ off): what making a
// function does with its body, in one walk. Returns result.
Cell* copy_bound(Cell* list, Cell* result, Node ctx);

}  // namespace oru::context
