# The README's quick start works as written: its scripts (the indented
# blocks of its "Quick start" section that begin with a header) run and
# print what the text says, the second one reading its standard input to the
# end; and tools/run.sh builds the program alone, not the tests.
set(root ${CMAKE_CURRENT_LIST_DIR}/../..)
file(READ ${root}/README.md readme)
string(FIND "${readme}" "\n## Quick start\n" start)
if(start LESS 0)
  message(FATAL_ERROR "README.md has no Quick start section")
endif()
string(SUBSTRING "${readme}" ${start} -1 section)
string(SUBSTRING "${section}" 1 -1 section)
string(FIND "${section}" "\n## " end)
string(SUBSTRING "${section}" 0 ${end} section)

# The scripts: runs of lines indented by four spaces whose first line is a header.
string(REPLACE ";" "\\;" section "${section}")
string(REPLACE "\n" ";" lines "${section}")
set(scripts)
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^    (.*)$")
    string(APPEND current "${CMAKE_MATCH_1}\n")
  else()
    if(current MATCHES "^Oru \\[")
      list(APPEND scripts "${current}")
    endif()
    set(current "")
  endif()
endforeach()
list(LENGTH scripts count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "wanted the two scripts of the quick start, found ${count}:\n${scripts}")
endif()

list(GET scripts 0 hello)
file(WRITE ${WORK}/hello.oru "${hello}")
execute_process(COMMAND ${ORU} hello.oru WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT out STREQUAL "Hello, world\n")
  message(FATAL_ERROR "hello.oru: status ${status}\nstdout: ${out}\nstderr: ${err}")
endif()

list(GET scripts 1 upper)
file(WRITE ${WORK}/upper.oru "${upper}\nprint \"end\"\n")
file(WRITE ${WORK}/input.txt "a\nb\n")
execute_process(COMMAND ${ORU} upper.oru WORKING_DIRECTORY ${WORK} INPUT_FILE ${WORK}/input.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT out STREQUAL "A\nB\nend\n")
  message(FATAL_ERROR "upper.oru: status ${status}\nstdout: ${out}\nstderr: ${err}")
endif()

file(READ ${root}/tools/run.sh run)
if(NOT run MATCHES "--target oru" OR run MATCHES "tools/build.sh")
  message(FATAL_ERROR "tools/run.sh should build the oru target alone:\n${run}")
endif()
