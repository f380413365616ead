// Combo boxes are not built yet: each operation raises internal/not-done.
#include "view/backend/controls/combo.h"

#include "runtime/fire.h"

namespace oru::gui::combo {

void set_items(wl::Hwnd, const Cell&) { fire(ErrorId::internal_not_done); }
void select(wl::Hwnd, int32_t) { fire(ErrorId::internal_not_done); }
void update_items(const Cell&, const Cell&, const Cell&, const Cell&, int32_t, int32_t) {
    fire(ErrorId::internal_not_done);
}

}  // namespace oru::gui::combo
