# hapfreq --version names the commit the source tree is at now, read from
# git here (run with cmake -P -DHAPFREQ=... -DSOURCE_DIR=... [-DGIT=...]).
# Outside a checkout of its own the program says "unknown".

set(expected "unknown")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE top_result)
  if(top_result EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short HEAD
                      OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
endif()

execute_process(COMMAND "${HAPFREQ}" --version
                OUTPUT_VARIABLE shown RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "hapfreq --version exited with ${status}")
endif()
string(FIND "${shown}" "(commit ${expected})" at)
if(at EQUAL -1)
  message(FATAL_ERROR "hapfreq --version printed '${shown}', expected it to name commit ${expected}")
endif()
