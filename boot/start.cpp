// Start-up of the whole system below the boot image: each layer in order.
#include "boot/start.h"

#include "codecs/held_cells.h"
#include "codecs/image_codecs.h"
#include "codecs/lexer.h"
#include "interpreter/compress.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives.h"
#include "interpreter/natives_checksum.h"
#include "interpreter/parse.h"
#include "io/url_services.h"
#include "runtime/collector.h"

namespace oru {

void runtime_init() {
    core_init();

    // Codecs. The values the lexer is building live outside any series
    // until it ends; so do the cells a decoder holds.
    lexer::init();
    collector::register_marker([] { lexer::mark(collector::mark_block); });
    held_cells::cells().clear();  // a decoder stopped by a fault of an earlier start-up
    collector::register_marker(held_cells::mark);
    image_codecs::install();

    // The io layer behind the read, write and query of file! and url!.
    url_services::install();

    // The interpreter: the native table from every group, parse's work
    // values, the checksum and compression method words, the evaluator.
    natives::init();
    parse::init();
    natives_checksum::init();
    compress::init();  // after the checksum method words
    interpreter::init();
    collector::register_marker(parse::mark);
}

}  // namespace oru
