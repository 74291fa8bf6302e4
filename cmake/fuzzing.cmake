# Fuzz targets (clang's libFuzzer). Every target is built in one build of its
# own, BINARY_DIR/fuzz, that the native build's test fuzz.build configures
# (MONITOR_FUZZ_BUILD) and builds; each target then runs for a short while on
# its corpus as a test of its own.
#
#   monitor_fuzzer(NAME SOURCES src... [LIBS lib...])
#       In the fuzz build: the target NAME, part of `fuzzers`. Elsewhere
#       nothing.
#   monitor_fuzz_seeds(NAME (PROGRAM target [ARGS arg...] | DIRECTORY dir))
#       In the native build: the test NAME writes the folder's seeds into
#       CURRENT_BINARY_DIR/corpus, by running a program of this build with
#       that folder and ARGS, or by copying a folder of seed files.
#   monitor_fuzz_run(NAME TARGET target [CORPUS subdir] [SEEDS seeds-test]
#                    [SECONDS n] [OPTIONS opt...] [LEAKS])
#       In the native build: the test NAME runs the fuzz build's target on
#       CURRENT_BINARY_DIR/corpus[/subdir] for n seconds (15), after
#       fuzz.build and the seeds test; with LEAKS a leak fails the run.
#
# MONITOR_FUZZ_OK tells whether the native build's clang can build them.
# A longer run of one target, for example:
#   build/native/fuzz/tests/cvreader/cvreader_fuzz_types -max_total_time=600 \
#       build/native/tests/cvreader/corpus/types

if(MONITOR_FUZZ_BUILD)
  set(MONITOR_FUZZ_OK OFF)
  add_custom_target(fuzzers)
elseif(MONITOR_WIN32)
  set(MONITOR_FUZZ_OK OFF)
else()
  find_program(MONITOR_FUZZ_CXX clang++)
  find_program(MONITOR_FUZZ_CC clang)
  set(MONITOR_FUZZ_OK OFF)
  if(MONITOR_FUZZ_CXX AND MONITOR_FUZZ_CC)
    set(probe_dir ${CMAKE_BINARY_DIR}/fuzz-probe)
    file(WRITE ${probe_dir}/probe.cpp
         "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
    execute_process(
      COMMAND ${MONITOR_FUZZ_CXX} -fsanitize=fuzzer ${probe_dir}/probe.cpp -o ${probe_dir}/probe
      RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(MONITOR_FUZZ_OK ON)
    endif()
  endif()
  if(MONITOR_FUZZ_OK)
    set(MONITOR_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
    add_test(NAME fuzz.build
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DBUILD=${MONITOR_FUZZ_DIR}
              -DCXX=${MONITOR_FUZZ_CXX} -DCC=${MONITOR_FUZZ_CC}
              -P ${CMAKE_SOURCE_DIR}/cmake/build_fuzzers.cmake)
    set_tests_properties(fuzz.build PROPERTIES FIXTURES_SETUP fuzz_build TIMEOUT 1200
                         LABELS native)
  else()
    message(STATUS "clang's libFuzzer is not usable here: no fuzz targets")
  endif()
endif()

function(monitor_fuzzer name)
  if(NOT MONITOR_FUZZ_BUILD)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
endfunction()

function(monitor_fuzz_seeds name)
  if(NOT MONITOR_FUZZ_OK)
    return()
  endif()
  cmake_parse_arguments(F "" "PROGRAM;DIRECTORY" "ARGS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus)
  if(F_PROGRAM)
    add_test(NAME ${name} COMMAND ${F_PROGRAM} ${corpus} ${F_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E copy_directory ${F_DIRECTORY} ${corpus})
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 300 LABELS native)
endfunction()

function(monitor_fuzz_run name)
  if(NOT MONITOR_FUZZ_OK)
    return()
  endif()
  cmake_parse_arguments(F "LEAKS" "TARGET;CORPUS;SEEDS;SECONDS" "OPTIONS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 15)
  endif()
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus)
  if(F_CORPUS)
    set(corpus ${corpus}/${F_CORPUS})
  endif()
  file(RELATIVE_PATH folder ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  # The target writes what it finds into its working folder.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_run)
  file(MAKE_DIRECTORY ${work} ${corpus})
  add_test(NAME ${name}
    COMMAND ${MONITOR_FUZZ_DIR}/${folder}/${F_TARGET}
            -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -timeout=10 ${F_OPTIONS} ${corpus}
    WORKING_DIRECTORY ${work})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "fuzz_build;${F_SEEDS}"
                       TIMEOUT 120 LABELS native)
  if(NOT F_LEAKS)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
endfunction()
