# Rich text needs no display: rtd-layout makes a face and line-count?,
# size-text and the caret queries answer with DISPLAY, WAYLAND_DISPLAY and
# ORU_GUI unset, no backend started and nothing on standard error.
file(WRITE ${WORK}/rich.oru "Oru []
f: rtd-layout [b {bold} /b { plain text that wraps at a hundred} i { italic} /i]
f/size: 100x100
print [f/type 1 < rich-text/line-count? f 0 < first size-text f 1 = offset-to-caret f 0x0 system/view/screens]
")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=ORU_GUI
                        ${ORU} rich.oru
                WORKING_DIRECTORY ${WORK}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT out STREQUAL "rich-text true true true none\n"
   OR err MATCHES "Pango|GLib|Fontconfig|WARNING|CRITICAL|[Ww]arning")
  message(FATAL_ERROR "status ${status}\nstdout: ${out}\nstderr: ${err}")
endif()
file(REMOVE ${WORK}/rich.oru)
