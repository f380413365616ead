# Replays the committed finding PROGRAM with the road ROAD marked
# (ORU_FUZZ_MARK_ROAD: what is printed while it is on differs from the
# general road's run) and checks that the per-road re-run names ROAD, and
# ROAD alone, as the road the difference needs. The roads' own switches are
# cleared: the finding needs every road on but those the re-run turns off.
set(ENV{ORU_EVAL_GENERAL} "")
set(ENV{ORU_EVAL_OFF} "")
set(ENV{ORU_FUZZ_MARK_ROAD} "${ROAD}")
set(ENV{ORU_FUZZ_PROGRAM} "${PROGRAM}")
execute_process(COMMAND ${REPLAY} ${PROGRAM}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status
  TIMEOUT 240)
string(REGEX MATCHALL "[a-z_]+ +off: alike" alike "${err}")
if(NOT err MATCHES "eval_fuzz finding: .*\\(the difference needs: ${ROAD}\\)" OR NOT alike MATCHES "^${ROAD} +off: alike$")
  message(FATAL_ERROR "the re-run did not name ${ROAD} alone (status ${status}):\n${err}")
endif()
