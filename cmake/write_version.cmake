# Writes the version header with the commit of the source tree, run with
# cmake -P at configure time and again at each build:
#   -DSOURCE_DIR=... -DINPUT=version.hpp.in -DOUTPUT=version.hpp
#   -DPROJECT_VERSION=... [-DGIT_EXECUTABLE=...]
# configure_file leaves OUTPUT untouched when its text would not change, so
# a build without a new commit recompiles nothing.
#
# The commit is that of SOURCE_DIR's own checkout: sources unpacked from a
# tarball inside some other repository are not given that repository's
# commit, and a tree without git (or without git installed) says "unknown".

set(HAPFREQ_GIT_COMMIT "unknown")
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE top_result)
  if(top_result EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short HEAD
                      WORKING_DIRECTORY "${SOURCE_DIR}"
                      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET RESULT_VARIABLE commit_result)
      if(commit_result EQUAL 0 AND commit)
        set(HAPFREQ_GIT_COMMIT "${commit}")
      endif()
    endif()
  endif()
endif()

configure_file("${INPUT}" "${OUTPUT}" @ONLY)
