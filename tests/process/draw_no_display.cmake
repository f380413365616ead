# draw needs no display: a script drawing boxes and text into images, and
# saving one, runs with DISPLAY, WAYLAND_DISPLAY and ORU_GUI unset, and no
# warning reaches standard error (Pango's of text with U+0000 among them;
# a sanitizer's summary of its suppressions may).
file(WRITE ${WORK}/draw.oru "Oru []
img: draw 40x20 [pen off fill-pen 0.0.255 box 0x0 10x10 pen 0.0.0 text 12x2 {Hi^@}]
print [img/size pick img 1 pick img 40x20 system/view/screens]
save %draw.png img
print equal? img load %draw.png
")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=ORU_GUI
                        ${ORU} draw.oru
                WORKING_DIRECTORY ${WORK}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT out STREQUAL "40x20 0.0.255.0 255.255.255.0 none\ntrue\n"
   OR err MATCHES "Pango|GLib|Gtk|Fontconfig|WARNING|CRITICAL|[Ww]arning")
  message(FATAL_ERROR "status ${status}\nstdout: ${out}\nstderr: ${err}")
endif()
file(REMOVE ${WORK}/draw.oru ${WORK}/draw.png)
