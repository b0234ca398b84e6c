# Runs one example program (PROGRAM) and checks that it exits with status 0 and that its
# standard output matches the regular expression EXPECT.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE _status OUTPUT_VARIABLE _out
                ERROR_VARIABLE _err)
message("${_out}${_err}")
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with status ${_status}")
endif()
if(NOT _out MATCHES "${EXPECT}")
  message(FATAL_ERROR "the output of ${PROGRAM} does not contain: ${EXPECT}")
endif()
