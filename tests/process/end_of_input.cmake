# A script reading standard input to its end: input and ask answer none at
# the end, every time, and the script goes on to its last line. The last
# line needs no line end.
file(WRITE ${WORK}/filter.oru "Oru []\nloop 3 [print mold input]\nprint mold ask \"more? \"\nprint \"after\"\n")
file(WRITE ${WORK}/lines.txt "a\nb")
execute_process(COMMAND ${ORU} ${WORK}/filter.oru INPUT_FILE ${WORK}/lines.txt OUTPUT_VARIABLE out
                ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
set(want "\"a\"\n\"b\"\nnone\nmore? \nnone\nafter\n")
if(NOT status EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "status ${status}\nstdout: ${out}\nstderr: ${err}")
endif()
