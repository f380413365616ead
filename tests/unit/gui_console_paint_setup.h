// A console face, its caret and a window round them, made the way the
// console's launch makes them, for the painting and mouse tests: the
// terminal comes from gui-console-ctx/make-terminal, lines are put into its
// ring directly (as printing would), and `add-test-line` appends one with
// its hidden-input mask. Oru text, evaluated after system/view/platform/init.
#pragma once

namespace oru::test {

inline constexpr const char* console_paint_setup = R"(
    ctx: gui-console-ctx
    ctx/make-terminal
    t: ctx/terminal
    console: make face! [
        type: 'rich-text offset: 0x0 size: 400x200 color: 0.0.128
        flags: [scrollable all-over] options: [cursor: I-beam]
        menu: ctx/console-menu actors: make object! ctx/console-actors
        tabs: none line-spacing: 'default handles: none
    ]
    caret: make face! [
        type: 'base color: ctx/caret-clr offset: 0x0 size: 1x17 enabled?: false
        options: reduce ['caret console 'cursor 'I-beam 'accelerated yes]
        actors: make object! [on-time: func [face event] [ctx/blink-caret face event]]
    ]
    win: make face! [type: 'window text: "console" offset: 40x40 size: 400x200 pane: reduce [console caret]]
    ctx/console: console
    ctx/caret: caret
    ctx/win: win
    view/no-wait win
    hide-h: get-scroller console 'horizontal
    hide-h/visible?: false
    ctx/scroller: get-scroller console 'vertical
    ctx/scroller/position: 1
    ctx/scroller/max-size: 2
    t/box/data: make block! 200
    ctx/font: make font! [name: "DejaVu Sans Mono" size: 11 color: 0.0.0]
    console/font: ctx/font
    t/update-cfg ctx/font none
    t/resize console/size
    t/adjust-console-size console/size
    add-test-line: func [s [string!] mask [integer!]] [
        append t/lines s
        append t/nlines 1
        append t/heights t/line-h
        append t/flags mask
        t/line-cnt: t/line-cnt + 1
    ]
    ;-- An ask showing `prompt` and `typed`, the caret at its end.
    start-ask: func [prompt [string!] typed [string!] mask [integer!]] [
        add-test-line rejoin [prompt typed] mask
        t/line: skip last t/lines length? prompt
        t/pos: length? typed
        t/ask?: true
    ]
    ;-- Shows the ring from line n, the scroller in step (lines of one row).
    show-from: func [n [integer!]] [
        t/top: n
        t/scroll-y: 0
        ctx/scroller/max-size: t/line-cnt - 1 + t/page-cnt
        ctx/scroller/position: n
        settle
    ]
    settle: does [system/view/platform/redraw console loop 5 [do-events/no-wait]]
)";

}  // namespace oru::test
