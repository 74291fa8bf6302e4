# Configures and builds the core's fuzz targets with clang in a build of
# their own (the reader's script, with this folder's target list), and copies
# the seeds into the corpus. Run by the test core.fuzz.build with -DSOURCE
# -DBUILD -DCXX -DCC -DFUZZERS -DCORPUS -DSEEDS.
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
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${FUZZERS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed")
endif()
file(COPY ${SEEDS}/ DESTINATION ${CORPUS})
