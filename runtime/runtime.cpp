// The runtime layer's start-up and shutdown: every core subsystem set up in
// its fixed order. The layers above (the lexer and codecs, the io services,
// the natives and the evaluator) start after it, from boot/start.cpp.
//
// The order follows what each step needs: the memory manager before any
// buffer; the datatype modules, parents first (a child inherits the handlers
// its parent registered); the fixed buffers (root block, data and call
// stacks) before the symbol table; symbols before the global context and the
// words made from them.
#include "runtime/runtime.h"

#include "runtime/actions.h"
#include "runtime/calls.h"
#include "runtime/collector.h"
#include "runtime/console.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/email.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/hash.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/paren.h"
#include "runtime/datatypes/path.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/port.h"
#include "runtime/datatypes/ref.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tag.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/triple.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/vector.h"
#include "runtime/datatypes/word.h"
#include "runtime/memory.h"
#include "runtime/ownership.h"
#include "runtime/random.h"
#include "runtime/platform/platform.h"
#include "runtime/registry.h"
#include "runtime/resources.h"
#include "runtime/stack.h"
#include "runtime/system.h"
#include "runtime/unicode.h"
#include "runtime/words.h"

#include <cstring>

namespace oru {

bool root_allocation = false;

void core_init() {
    // Nothing may be collected before the boot program has its handles.
    collector::enable(false);

    root_allocation = true;
    dyn_print::init();
    platform::init();
    random::init();  // seeds the generator and the hash seed
    memory::init();
    handles::init();

    // The tables are static; a second start-up begins from empty ones.
    // The first finds them zeroed already, and writing zeros would only
    // touch every page of them.
    if (memory::generation > 1) {
        std::memset(registry::datatypes, 0, sizeof registry::datatypes);
        std::memset(static_cast<void*>(registry::actions), 0, sizeof registry::actions);
    }
    registry::highest_type = 0;

    // ORDER REGISTRATION, a parent before its children: datatype! unset!
    // none! logic! series! block! string! binary! integer! symbol! context!
    // word! lit-word! set-word! get-word! refinement! char! native! action!
    // op! path! lit-path! set-path! get-path! function! routine! paren!
    // issue! url! file! object! bitset! triple! float! typeset! error!
    // vector! map! hash! pair! percent! tuple! time! tag! email! handle!
    // date! port! money! ref! point2D! point3D!, the image codecs, image!.
    datatype::init();
    unset::init();
    none::init();
    logic::init();
    series::init();
    block::init();
    string::init();
    integer::init();
    symbol::init_datatype();
    context::init();
    word::init();
    lit_word::init();
    set_word::init();
    get_word::init();
    refinement::init();
    char_::init();
    native::init();
    action::init();
    op::init();
    path::init();
    lit_path::init();
    set_path::init();
    get_path::init();
    function::init();
    routine::init();
    paren::init();
    issue::init();
    url::init();   // parent string!
    file::init();  // parent url!
    object::init();
    float_::init();
    typeset::init();
    error::init();
    // The children of string! with their own handlers.
    binary::init();
    tag::init();
    email::init();
    ref::init();
    // The value types that live in their cells (float! is percent!'s parent).
    pair::init();
    point2D::init();
    point3D::init();
    tuple::init();
    triple::init();
    percent::init();
    time::init();  // parent float!
    date::init();
    image_backend::init_codecs();  // the resource kind "image" first
    image::init();
    handle::init();  // parent integer!
    // Packed vectors and ports.
    vector::init();  // parent string!
    port::init();    // parent object!
    // Bitsets, maps and hashed blocks (hash!'s parent block! is in).
    bitset::init();
    map::init();
    hash::init();
    money::init();

    actions::init();  // the action dispatch table

    memory::new_node_frame(startup::first_node_frame);
    memory::record.s_active = memory::new_series_frame();

    // Fixed buffers, never moved by the collector.
    set_root_block(memory::alloc_fixed_series(startup::root_cells, sizeof(Cell), 0));
    Node data_stack = memory::alloc_fixed_series(stack::data_cells, sizeof(Cell), 0);
    Node call_stack = memory::alloc_fixed_series(stack::frame_block_cells, sizeof(Cell), 0);

    unicode::init_case_tables();
    symbol::init(startup::symbol_capacity);
    context::init_global();  // needs symbols
    datatype::make_words();

    // The predefined words, made from their symbols.
    words::init();
    words::init_refinements();
    words::init_issues();
    word::bind_predefined();  // the predefined word cells become global words

    ownership::init();
    stack::init(data_stack, call_stack);

    error::init_catalog();
    slot_table::init();
    collector::init();
}

void runtime_shutdown() {
    dyn_print::clear();
    handles::shutdown();
    stack::shutdown();
    cycles::reset();  // its nodes belong to the memory released below
    set_root_block(0);
    context::global = 0;  // its node dies with the memory released below
    // The type rows belong to this start-up: a test that starts less of the
    // runtime afterwards must not find handlers left registered.
    std::memset(registry::datatypes, 0, sizeof registry::datatypes);
    std::memset(static_cast<void*>(registry::actions), 0, sizeof registry::actions);
    registry::highest_type = 0;
    memory::release_all();
    heap::free_all();
}

}  // namespace oru
