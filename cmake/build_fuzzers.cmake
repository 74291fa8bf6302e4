# Configures and builds every fuzz target with clang in a build of its own.
# Run by the test fuzz.build with -DSOURCE -DBUILD -DCXX -DCC.
set(flags "-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g -O1")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja
          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC}
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMONITOR_FUZZ_BUILD=ON -DMONITOR_SANITIZE=OFF
          "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_C_FLAGS=${flags}"
          "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target fuzzers
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed")
endif()
