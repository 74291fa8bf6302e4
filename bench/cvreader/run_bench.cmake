# Builds the load benchmark optimised and without sanitizers in a build of
# its own, then runs it: over the large debuggee and its half-size build when
# the win32 build has made them, else over a program it generates.
# Run by the target cvreader_bench with -DSOURCE -DBUILD -DWHOLE -DHALF.
include(${SOURCE}/bench/common/build_optimised.cmake)
build_optimised(${SOURCE} ${BUILD} MONITOR_CVREADER_BENCH_BUILD cvreader_load_bench)

set(bench ${BUILD}/bench/cvreader/cvreader_load_bench)
if(EXISTS ${WHOLE} AND EXISTS ${HALF})
  execute_process(COMMAND ${bench} ${WHOLE} ${HALF} RESULT_VARIABLE result)
else()
  message(STATUS "no large debuggee fixtures (build the win32 preset): a generated program")
  execute_process(COMMAND ${bench} RESULT_VARIABLE result)
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the benchmark failed")
endif()
