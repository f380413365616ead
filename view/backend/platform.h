// The routines of `system/view/platform` and the backend start-up routine
// that its `init` calls. Each is a plain routine entry: the spec's types are
// checked before it runs; it reads its arguments from the call frame and
// sets the result slot itself. Routines whose work belongs to a part of the
// backend that does not exist yet raise internal/not-done after their own
// argument checks.
#pragma once

#include "runtime/cell.h"
#include "runtime/datatypes/routine.h"
#include "view/backend/requesters/requesters.h"

#include <vector>

namespace oru::gui::platform {

using routine::Machine;

// Drawing into an image, installed by the draw engine; until then
// draw-image raises not-done for an image that has pixels.
extern void (*do_draw)(const Cell& image, const Cell& commands);

Machine make_null_handle(const Machine*, i32);
Machine fetch_all_screens(const Machine*, i32);
Machine get_current_screen(const Machine*, i32);
Machine get_screen_size(const Machine*, i32);
Machine size_text(const Machine*, i32);
Machine on_change_facet(const Machine*, i32);
Machine update_text(const Machine*, i32);
Machine update_font(const Machine*, i32);
Machine update_para(const Machine*, i32);
Machine destroy_view(const Machine*, i32);
Machine detach_image(const Machine*, i32);
Machine update_view(const Machine*, i32);
Machine refresh_window(const Machine*, i32);
Machine redraw(const Machine*, i32);
Machine show_window(const Machine*, i32);
Machine make_view(const Machine*, i32);
Machine draw_image(const Machine*, i32);
Machine draw_face(const Machine*, i32);
Machine do_event_loop(const Machine*, i32);
Machine exit_event_loop(const Machine*, i32);
// The filters of a filter block (pairs of a name and its patterns); a value
// other than a string or file raises invalid-arg.
std::vector<requesters::Filter> make_filter(const Cell& list);
Machine request_font(const Machine*, i32);
Machine request_file(const Machine*, i32);
Machine request_dir(const Machine*, i32);
Machine text_box_metrics(const Machine*, i32);
Machine update_scroller(const Machine*, i32);
Machine set_dark_mode(const Machine*, i32);
Machine support_dark_mode(const Machine*, i32);
Machine toggle_gpu(const Machine*, i32);
// gui-start: starts the backend (access/cannot-open naming the display when
// no port opens) and answers what the library's init fills system/view
// with: [dpi scroller text-colour window-colour panel-colour font-name
// font-size].
Machine gui_start(const Machine*, i32);

}  // namespace oru::gui::platform
