# The GUI console saves its configuration as the process quits. A save that
# fails (here a folder under /proc) must not stop quit half-way: the process
# still ends with quit's status, and standard error carries one line. A save
# that works leaves the file. The console is launched on the headless port,
# its steps one by one (the read-eval-print loop is not entered).
function(run_config_quit name cfg_home expect_err)
  file(WRITE ${WORK}/${name}.oru "Oru []
repeat n 15 [try [gui-console-ctx/launch-step n]]
print \"before\"
quit/return 7
print \"never\"
")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ORU_GUI=headless XDG_CONFIG_HOME=${cfg_home}
                  ${ORU} ${WORK}/${name}.oru
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
  # Only the save's own line is looked at: other parts of the console may
  # report on standard error too.
  string(REGEX MATCHALL "Oru Console: [^\n]*\n" said "${err}")
  string(JOIN "" said ${said})
  if(NOT status EQUAL 7 OR NOT out MATCHES "before\n" OR NOT said STREQUAL "${expect_err}")
    message(FATAL_ERROR "${name}: status ${status}\nstdout: ${out}\nstderr: ${err}")
  endif()
  file(REMOVE ${WORK}/${name}.oru)
endfunction()

run_config_quit(unwritable /proc/no-such-folder
  "Oru Console: the configuration could not be saved to /proc/no-such-folder/oru/console-cfg.oru\n")
file(REMOVE_RECURSE ${WORK}/home)
run_config_quit(saved ${WORK}/home "")
if(NOT EXISTS ${WORK}/home/oru/console-cfg.oru)
  message(FATAL_ERROR "saved: no configuration file")
endif()
