# For the benchmark scripts (cmake -P): configures an optimised build without
# sanitizers of its own, with the switch that makes it build only the
# benchmark, and builds the target. Further arguments go to the configure
# step (a toolchain file).
function(build_optimised source build switch target)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G Ninja
            -DCMAKE_BUILD_TYPE=Release -DMONITOR_SANITIZE=OFF -D${switch}=ON ${ARGN}
    OUTPUT_QUIET
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring the benchmark build failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target ${target}
                  OUTPUT_QUIET
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building the benchmark failed")
  endif()
endfunction()
