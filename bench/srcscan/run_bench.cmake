# Builds the scanner benchmark optimised and without sanitizers in a build of
# its own, then runs it over the large debuggee's sources when the win32
# build has generated them, else over sources it generates.
# Run by the target srcscan_bench with -DSOURCE -DBUILD -DLARGE.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja
          -DCMAKE_BUILD_TYPE=Release -DMONITOR_SANITIZE=OFF -DMONITOR_SRCSCAN_BENCH_BUILD=ON
  OUTPUT_QUIET
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the benchmark build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target srcscan_scan_bench
                OUTPUT_QUIET
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the benchmark failed")
endif()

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
