# The installed package as another project sees it (run with cmake -P):
# installs the build tree into a scratch prefix, moves the prefix elsewhere
# (a package unpacked from an archive lands wherever it is put), builds the
# consumer project against it with find_package, and runs the consumer on
# every example. Its haplotype lines and its report must equal, byte for
# byte, the report of the program installed beside the library.
#
#   -DBUILD_DIR=... -DCONFIG=... -DWORK_DIR=... -DCONSUMER_DIR=... -DEXAMPLES_DIR=...
#   -DGENERATOR=... [-DMAKE_PROGRAM=...] -DCXX_COMPILER=... [-DEXTRA_FLAGS=...]
#   -DBINDIR=... -DLIBDIR=... -DINCLUDEDIR=... -DMANDIR=... -DHEADERS_DIR=...

cmake_minimum_required(VERSION 3.20)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
endfunction()

# The first line where `actual` and `expected` part, for the message.
function(first_difference expected actual result)
  string(REPLACE "\n" ";" expected_lines "${expected}")
  string(REPLACE "\n" ";" actual_lines "${actual}")
  list(LENGTH expected_lines expected_count)
  list(LENGTH actual_lines actual_count)
  set(line 0)
  while(line LESS expected_count AND line LESS actual_count)
    list(GET expected_lines ${line} e)
    list(GET actual_lines ${line} a)
    if(NOT e STREQUAL a)
      break()
    endif()
    math(EXPR line "${line} + 1")
  endwhile()
  math(EXPR shown "${line} + 1")
  set(e "(nothing)")
  set(a "(nothing)")
  if(line LESS expected_count)
    list(GET expected_lines ${line} e)
  endif()
  if(line LESS actual_count)
    list(GET actual_lines ${line} a)
  endif()
  set(${result} "line ${shown}: the program has '${e}', the consumer '${a}'" PARENT_SCOPE)
endfunction()

# Install folders given as absolute paths ignore --prefix: such a build
# installs outside any scratch prefix, and this test cannot run there.
foreach(dir BINDIR LIBDIR INCLUDEDIR MANDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message("consumer test skipped: CMAKE_INSTALL_${dir} is the absolute path ${${dir}}, "
            "so an install does not go into a scratch prefix")
    return()
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(staged "${WORK_DIR}/staged")
set(prefix "${WORK_DIR}/moved/prefix")
run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${CONFIG}" --prefix "${staged}")
file(MAKE_DIRECTORY "${WORK_DIR}/moved")
file(RENAME "${staged}" "${prefix}")

# Everything the package promises is where it says.
file(GLOB headers RELATIVE "${HEADERS_DIR}" "${HEADERS_DIR}/*.hpp")
if(NOT headers)
  message(FATAL_ERROR "no public headers found in ${HEADERS_DIR}")
endif()
set(expected_files "${BINDIR}/hapfreq" "${MANDIR}/man1/hapfreq.1" "${LIBDIR}/libhapfreq.a"
    "${LIBDIR}/cmake/hapfreq/hapfreqConfig.cmake" "${LIBDIR}/cmake/hapfreq/hapfreqConfigVersion.cmake"
    "${LIBDIR}/cmake/hapfreq/hapfreqTargets.cmake")
foreach(header IN LISTS headers)
  list(APPEND expected_files "${INCLUDEDIR}/hapfreq/${header}")
endforeach()
foreach(file IN LISTS expected_files)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "the install has no ${file}")
  endif()
endforeach()

# The consumer as its own project, with the compiler that built the library
# and warnings as errors: the public headers must compile cleanly elsewhere.
set(consumer_build "${WORK_DIR}/consumer-build")
set(configure "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror ${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(MAKE_PROGRAM)
  list(APPEND configure "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
run("configuring the consumer" ${configure})
file(STRINGS "${consumer_build}/CMakeCache.txt" found REGEX "^hapfreq_DIR:")
string(REGEX REPLACE "^[^=]*=" "" found "${found}")
if(found)
  file(REAL_PATH "${found}" found)
endif()
file(REAL_PATH "${prefix}/${LIBDIR}/cmake/hapfreq" wanted)
if(NOT found STREQUAL wanted)
  message(FATAL_ERROR "the consumer found hapfreq in '${found}', not in the scratch prefix '${wanted}'")
endif()
run("building the consumer" "${CMAKE_COMMAND}" --build "${consumer_build}" --config Release)
find_program(consumer hapfreq_consumer PATHS "${consumer_build}" "${consumer_build}/Release" NO_DEFAULT_PATH REQUIRED)

file(GLOB examples "${EXAMPLES_DIR}/*.geno")
if(NOT examples)
  message(FATAL_ERROR "no examples found in ${EXAMPLES_DIR}")
endif()
foreach(example IN LISTS examples)
  get_filename_component(name "${example}" NAME_WE)
  set(report "${WORK_DIR}/${name}.report")
  run("hapfreq ${example}" "${prefix}/${BINDIR}/hapfreq" "${example}" "${report}")
  file(READ "${report}" expected_report)
  # The report's first block, up to its line of hyphens.
  string(FIND "${expected_report}" "\n---" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${report} has no line of hyphens after its haplotypes")
  endif()
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${expected_report}" 0 ${end} expected_haplotypes)

  foreach(mode haplotypes report)
    if(mode STREQUAL "report")
      set(arguments --report "${example}")
    else()
      set(arguments "${example}")
    endif()
    string(JOIN " " shown ${arguments})
    execute_process(COMMAND "${consumer}" ${arguments} RESULT_VARIABLE status
                    OUTPUT_VARIABLE actual ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "hapfreq_consumer ${shown} failed (${status}): ${err}")
    endif()
    if(NOT actual STREQUAL expected_${mode})
      first_difference("${expected_${mode}}" "${actual}" where)
      message(FATAL_ERROR "hapfreq_consumer ${shown} differs from the program's ${report}: ${where}")
    endif()
    string(LENGTH "${actual}" bytes)
    message(STATUS "${name}: the consumer's ${mode} equals the program's (${bytes} bytes)")
  endforeach()
endforeach()

# A failure reaches the other program as the library's exception, with its
# exit status and a message naming the file.
set(missing "${WORK_DIR}/no such file.geno")
execute_process(COMMAND "${consumer}" "${missing}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "${missing}" named)
if(NOT status EQUAL 1 OR named EQUAL -1 OR NOT out STREQUAL "")
  message(FATAL_ERROR "hapfreq_consumer on a missing file: status ${status} (expected 1), "
                      "stderr '${err}' (expected to name the file), stdout '${out}' (expected nothing)")
endif()
