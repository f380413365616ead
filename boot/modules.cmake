# The one list of the library files that the image generator
# (boot/make_image.cpp) lexes into the boot image. A name under generated/
# is a file the build writes into its own directory; every other name is
# under the source tree.

# The define records, made before any module runs: the named typesets, each
# a set-word, `make typeset!` and the block of its members; then the native
# words, each a set-word, `make native!` and a block of its spec (the word
# names its slot in the native list), and the action words, each a set-word,
# `make action!` and the block of its spec and table slot. The typesets lead:
# native specs name them.
set(ORU_LIBRARY_DEFINES
  library/typesets.oru
  library/natives.oru
  library/actions.oru
)

# The library modules that start-up evaluates, in this order. Each module
# defines its words before the next one runs; a module joins the list once
# the datatypes and natives it needs exist.
set(ORU_LIBRARY_MODULES
  library/base-values.oru       # datatype!, none, true, false
  library/routines.oru          # the routines bound to words
  library/base-definitions.oru  # constants
  library/functions.oru         # accessors, reflection, predicates, converters, mod
  library/base-functions.oru    # evaluation helpers, echo, errors, math wrappers, dates, quit
  library/series.oru            # replace, math, collect, split, extract, pad, rejoin, sum
  library/timing.oru            # dt, clock, parse-trace, transcode-trace, memory report
  library/load-save.oru         # suffix?, scan, load, save
  library/paths.oru             # paths, directories, boot arguments, do-file
  library/system.oru            # the system object
  library/operators.oru         # the infix operators
  library/codecs.oru            # the image and ORUBIN codecs
  library/reactivity.oru        # reactors and reactions
  library/url.oru               # URL parsing and the scheme registry
  library/thru-cache.oru        # the download cache
  library/preprocessor.oru      # the macro preprocessor, expand-directives
  library/tools.oru             # system/tools, trace, debug, profile
  library/boot-settings.oru     # version tuple, cache directory, boot arguments
  library/json.oru              # JSON text to values and back; the json codec
  library/csv.oru               # CSV text to blocks and maps and back; the csv codec
  library/help.oru              # help formatting and the help commands
  library/console.oru           # system/console, ask, input, halt
  library/delimiters.oru        # the console's delimiter check
  library/shell.oru             # ls, ll, dir, list-dir, pwd, cd, expand, q
  library/completion.oru        # completion of the word before the caret
  library/highlight.oru         # style ranges of source text, the default theme
  view/platform.oru             # system/view and its platform routines
  view/draw.oru                 # draw: vector graphics into an image
  view/face.oru                 # face!, font!, para!, scroller!, change tracking
  view/events.oru               # awake, actors, the global event functions
  view/show.oru                 # show, view, unview, the event loops
  view/utils.oru                # hex-to-rgb, geometry, face?, size-text, dump-face
  view/rich-text/rich-text.oru  # rtd-layout and the rich-text line queries
  view/VID/VID.oru              # system/view/VID: face descriptions, sizing, alignment
  view/VID/styles.oru           # the built-in styles
  view/VID/rules.oru            # foreach-face, the GUI rules
  view/VID/layout.oru           # layout
  view/focus.oru                # focus order, the requesters, alert
  console/gui-console/context.oru   # gui-console-ctx, in-console
  console/gui-console/output.oru    # printing into the ring of lines
  console/gui-console/ask.oru       # the ask loop and the input history
  console/gui-console/editing.oru   # line editing and key bindings
  console/gui-console/paint.oru     # painting, caret, scrolling, zoom, theme
  console/gui-console/mouse.oru     # mouse selection and the context menu
  console/gui-console/window.oru    # the console window, its menu, launch, About
  console/gui-console/config.oru    # the configuration file and Settings
  console/gui-console/terminal.oru  # make-terminal: the terminal's fields and methods in order
)
