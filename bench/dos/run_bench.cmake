# Builds the kernel benchmark optimised and without sanitizers in a build of
# its own, then runs it. Run by the target dos_bench with -DSOURCE -DBUILD.
include(${SOURCE}/bench/common/build_optimised.cmake)
build_optimised(${SOURCE} ${BUILD} MONITOR_DOS_BENCH_BUILD dos_kernel_bench)
execute_process(COMMAND ${BUILD}/bench/dos/dos_kernel_bench 40 7 RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the benchmark failed")
endif()
