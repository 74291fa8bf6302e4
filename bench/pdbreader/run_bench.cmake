# Builds the load programs and their driver optimised, with the cross
# compiler, in a build of their own, then runs the driver under Wine over the
# large debuggee and its half.
# Run by the target pdbreader_measure with -DSOURCE -DBUILD -DTOOLCHAIN
# -DPREFIX -DWHOLE -DHALF (the programs without their extensions).
include(${SOURCE}/bench/common/build_optimised.cmake)
build_optimised(${SOURCE} ${BUILD} MONITOR_PDBREADER_BENCH_BUILD pdbreader_bench
                -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
execute_process(COMMAND ${SOURCE}/scripts/wine-run ${PREFIX} ${BUILD}/bench/pdbreader/pdbreader_bench.exe
                        ${WHOLE}.pdb.exe ${WHOLE}.cv.exe ${HALF}.pdb.exe
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the benchmark failed")
endif()
