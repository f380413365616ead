# Runs one script test: oru SCRIPT, standard output compared with SCRIPT's .out.
# On a difference the actual output is written to ACTUAL, a file under the
# build folder: a failing run leaves the source tree as it was.
string(REGEX REPLACE "\\.oru$" ".out" expected_file "${SCRIPT}")
# On the evaluator's general road alone (ORU_EVAL_GENERAL=1), a test whose
# output depends on the frames the shortcuts do without (how deep a
# recursion gets before a stack overflows, and so where it is raised) is
# compared with NAME.general.out when there is one.
if("$ENV{ORU_EVAL_GENERAL}" STREQUAL "1")
  string(REGEX REPLACE "\\.oru$" ".general.out" general_file "${SCRIPT}")
  if(EXISTS "${general_file}")
    set(expected_file "${general_file}")
  endif()
endif()
get_filename_component(dir "${SCRIPT}" DIRECTORY)
# The script is named as it is in its directory, so that outputs showing the
# running scripts (error reports, system/state/source-files) do not depend on
# where the tree is checked out.
get_filename_component(script_name "${SCRIPT}" NAME)
execute_process(COMMAND ${ORU} ${script_name}
  WORKING_DIRECTORY ${dir}
  OUTPUT_VARIABLE actual
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 280)
if(NOT EXISTS "${expected_file}")
  message(FATAL_ERROR "missing expected output ${expected_file}")
endif()
file(READ "${expected_file}" expected)
# With some roads off (ORU_EVAL_OFF), such a test may overflow where the
# roads still on and the general road each would in different places: each
# line must then be the one all roads give or the one the general road
# gives, at the same place.
if(NOT actual STREQUAL expected AND NOT "$ENV{ORU_EVAL_OFF}" STREQUAL "")
  string(REGEX REPLACE "\\.oru$" ".general.out" general_file "${SCRIPT}")
  if(EXISTS "${general_file}")
    file(READ "${general_file}" general)
    set(a "${actual}")
    set(f "${expected}")
    set(g "${general}")
    set(alike TRUE)
    macro(take_line text line)
      string(FIND "${${text}}" "\n" at)
      if(at EQUAL -1)
        set(${line} "${${text}}")
        set(${text} "")
      else()
        string(SUBSTRING "${${text}}" 0 ${at} ${line})
        math(EXPR at "${at} + 1")
        string(SUBSTRING "${${text}}" ${at} -1 ${text})
      endif()
    endmacro()
    while(alike AND NOT (a STREQUAL "" AND f STREQUAL "" AND g STREQUAL ""))
      take_line(a la)
      take_line(f lf)
      take_line(g lg)
      if(NOT la STREQUAL lf AND NOT la STREQUAL lg)
        set(alike FALSE)
      endif()
    endwhile()
    if(alike)
      set(expected "${actual}")
    endif()
  endif()
endif()
if(NOT actual STREQUAL expected)
  file(WRITE "${ACTUAL}" "${actual}")
  message(FATAL_ERROR "output differs from ${expected_file} (status ${status}); actual output kept in ${ACTUAL}\n--- stderr:\n${errors}\n--- actual:\n${actual}")
endif()
