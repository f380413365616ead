# A script that does not load stops with status 254 before its first line,
# and the report shows the script's own line at the error and the script's
# file, as a runtime error's does; never the loader's code that read it.
function(run_script name text)
  file(WRITE ${WORK}/${name}.oru "Oru []\n${text}")
  execute_process(COMMAND ${ORU} ${name}.oru WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE status TIMEOUT 60)
  file(REMOVE ${WORK}/${name}.oru)
  set(report "${out}${err}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
endfunction()

function(expect case status report expected)
  string(FIND "${report}" "${expected}" at)
  if(NOT status EQUAL 254 OR at LESS 0 OR report MATCHES "never|apply|<applied>|transcode")
    message(FATAL_ERROR "${case}: status ${status}, wanted a report with\n${expected}\ngot:\n${report}")
  endif()
endfunction()

# An unclosed block: the lexer notices at the end of the text, the line shown
# is the one where the block opens.
run_script(unclosed "print \"never\"\nx: [1 2\nprint \"never\"\n")
expect(unclosed "${status}" "${report}"
       "*** Syntax Error: ] missing (line 5) at [1 2\n*** Where: load\n*** Near : x: [1 2\n*** Stack: do-file load\n*** Files: %unclosed.oru\n")

# A bad token in a script run by another: both files, the outer one first.
file(WRITE ${WORK}/inner.oru "Oru []\nprint \"never\"\n    a: \"x\" b: 1.2.\n")
run_script(outer "do %inner.oru\n")
file(REMOVE ${WORK}/inner.oru)
expect(nested "${status}" "${report}"
       "*** Syntax Error: tuple invalid (line 3) at 1.2.\n*** Where: load\n*** Near : a: \"x\" b: 1.2.\n")
expect(nested "${status}" "${report}" "*** Files: %outer.oru %inner.oru\n")
