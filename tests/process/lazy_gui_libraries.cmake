# The window and text libraries load at the first call into them, not with
# the program: a script that draws nothing maps none of them (a call made
# before main, by a static initialiser, would load them all at every start),
# while one that draws loads them and draws.
file(WRITE ${WORK}/plain.oru "Oru []\nprint 1 + 2\n")
file(WRITE ${WORK}/drawing.oru "Oru []\nprint pick draw 4x4 [pen off fill-pen 255.0.0 box 0x0 4x4] 1\n")
foreach(script plain drawing)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=ORU_GUI
                          LD_DEBUG=files ${ORU} ${script}.oru
                  WORKING_DIRECTORY ${WORK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
  string(REGEX MATCHALL "file=lib(cairo|X11|pango|fontconfig|glib)[^ ]*" loaded "${err}")
  if(script STREQUAL plain)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "3\n" OR loaded)
      message(FATAL_ERROR "plain script: status ${status}\nstdout: ${out}\nloaded: ${loaded}")
    endif()
  elseif(NOT status EQUAL 0 OR NOT out STREQUAL "255.0.0.0\n" OR NOT loaded MATCHES "libcairo")
    message(FATAL_ERROR "drawing script: status ${status}\nstdout: ${out}\nloaded: ${loaded}")
  endif()
endforeach()
file(REMOVE ${WORK}/plain.oru ${WORK}/drawing.oru)
