# Builds the scanner benchmark optimised and without sanitizers in a build of
# its own, then runs it over the large debuggee's sources when the win32
# build has generated them, else over sources it generates.
# Run by the target srcscan_bench with -DSOURCE -DBUILD -DLARGE.
include(${SOURCE}/bench/common/build_optimised.cmake)
build_optimised(${SOURCE} ${BUILD} MONITOR_SRCSCAN_BENCH_BUILD srcscan_scan_bench)

set(dir ${LARGE})
if(NOT EXISTS ${dir}/large.h)
  message(STATUS "no large debuggee sources (build the win32 preset): generated ones")
  set(dir ${BUILD}/large)
  execute_process(COMMAND /usr/bin/python3 ${SOURCE}/tools/gen_large.py ${dir} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "generating the sources failed")
  endif()
endif()
execute_process(COMMAND ${BUILD}/bench/srcscan/srcscan_scan_bench ${dir} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the benchmark failed")
endif()
