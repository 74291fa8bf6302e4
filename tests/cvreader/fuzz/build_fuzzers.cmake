# Configures and builds the reader's fuzz targets with clang in a build of
# their own, then writes their seed corpora. Run by the test
# cvreader.fuzz.build with -DSOURCE -DBUILD -DCXX -DCC -DSEEDS -DCORPUS -DFIXTURES;
# other folders' fuzz tests name their own target of fuzzers with -DFUZZERS.
if(NOT FUZZERS)
  set(FUZZERS cvreader_fuzzers)
endif()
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
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${FUZZERS}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed")
endif()
execute_process(COMMAND ${SEEDS} ${CORPUS} ${FIXTURES} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "writing the seeds failed")
endif()
