# The window and text libraries (Xlib, Cairo, Pango, fontconfig, GLib) are
# loaded the first time one of their functions is called, not with the
# program: linking them made every start map and relocate some forty shared
# objects and run their constructors, most of the start-up of a script that
# draws nothing.
#
# oru_gui_library_stubs(OUTPUT LIBRARIES...) writes OUTPUT, a C++ file of
# assembly: for every function the given shared objects (full paths) export,
# a function of the same name that jumps through a slot of its own. A slot
# starts at zero; the first call finds it so and goes to oru_lazy_enter,
# which keeps the argument registers, asks oru_lazy_resolve (in
# gui_libraries.cpp) to open the libraries and look the function up, fills
# the slot and jumps to the function with the registers as they came. The
# tables beside the stubs (names, the library of each, the run-time names of
# the libraries) are for the resolver. gui_libraries.awk writes the text.
# Only functions can be reached so: the program reads no data symbol of these
# libraries, but for GLib's g_utf8_skip (read by its g_utf8_next_char macro),
# which gui_libraries.cpp holds itself.
function(oru_gui_library_stubs output)
  set(listing "")
  foreach(path IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${path} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
    string(REGEX MATCH "SONAME +([^\n ]+)" soname_line "${dump}")
    if(NOT status EQUAL 0 OR NOT CMAKE_MATCH_1)
      message(FATAL_ERROR "No run-time name (SONAME) in ${path}")
    endif()
    execute_process(COMMAND ${CMAKE_NM} -D --defined-only ${path} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "Cannot list the functions of ${path}")
    endif()
    string(APPEND listing "@library ${CMAKE_MATCH_1}\n${symbols}")
  endforeach()
  file(WRITE ${output}.symbols "${listing}")
  execute_process(COMMAND awk -f ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gui_libraries.awk ${output}.symbols
                  OUTPUT_FILE ${output}.new RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Cannot write the stubs of the window libraries")
  endif()
  # Replaced only when it changed, so that a new configure rebuilds nothing.
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new ${output}.symbols)
endfunction()
