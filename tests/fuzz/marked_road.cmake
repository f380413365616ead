# Replays the committed finding PROGRAM with the road ROAD marked
# (ORU_FUZZ_MARK_ROAD: what is printed while it is on differs from the
# general road's run) and checks that the per-road re-run names ROAD, and
# ROAD alone, as the road the difference needs. The roads' own switches are
# cleared: the finding needs every road on but those the re-run turns off.
# The harness stops comparing a program at a run that spends its time
# budget (two seconds of wall time), which a loaded machine can cause: the
# replay is tried up to three times.
set(ENV{ORU_EVAL_GENERAL} "")
set(ENV{ORU_EVAL_OFF} "")
set(ENV{ORU_FUZZ_MARK_ROAD} "${ROAD}")
set(ENV{ORU_FUZZ_PROGRAM} "${PROGRAM}")
foreach(try 1 2 3)
  execute_process(COMMAND ${REPLAY} ${PROGRAM}
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE status
    TIMEOUT 240)
  string(REGEX MATCHALL "[a-z_]+ +off: alike" alike "${err}")
  if(err MATCHES "eval_fuzz finding: .*\\(the difference needs: ${ROAD}\\)" AND alike MATCHES "^${ROAD} +off: alike$")
    return()
  endif()
  message(STATUS "try ${try}: the re-run did not name ${ROAD} alone (status ${status}):\n${err}")
endforeach()
message(FATAL_ERROR "the re-run did not name ${ROAD} alone")
