# Test helpers shared by every folder.
#
#   monitor_unit_test(NAME SOURCES src... [LIBS lib...])
#       A GoogleTest program. Natively each test case becomes a CTest test
#       named "NAME.Suite.Case";
#       in the win32 build the whole program runs under Wine as one test.
#   monitor_wine_test(NAME COMMAND cmd... [TIMEOUT s])
#       A test that needs Windows; only in the win32 build. The command's
#       Windows programs are run through the Wine wrapper.
enable_testing()
include(GoogleTest)

if(MONITOR_WIN32)
  if(NOT TARGET GTest::gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()

  # One Wine server for the whole run: started before the first Wine test,
  # killed after the last, for this build's prefix only.
  add_test(NAME wine.start
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix start ${MONITOR_WINEPREFIX})
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 240)
  add_test(NAME wine.stop
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix stop ${MONITOR_WINEPREFIX})
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
else()
  find_package(GTest REQUIRED)
endif()

set(MONITOR_WINE_TIMEOUT 120 CACHE STRING "Seconds a Wine test may run")

# The win32 build whose debuggees, fixtures and large programs the native
# tests and benchmarks read when it has made them. The native preset gives
# it; configured by hand, the win32 preset's folder.
set(MONITOR_WIN32_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win32" CACHE PATH
    "The win32 build that native tests and benchmarks read from")

function(monitor_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(MONITOR_WIN32)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED wine TIMEOUT ${MONITOR_WINE_TIMEOUT} LABELS wine
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  else()
    # Listed when the tests run, not when they are built: some native tests
    # take their cases from files that the win32 build writes.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${name}."
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES TIMEOUT 120 LABELS native)
  endif()
endfunction()

function(monitor_wine_test name)
  if(NOT MONITOR_WIN32)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${MONITOR_WINE_TIMEOUT})
  endif()
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine TIMEOUT ${T_TIMEOUT} LABELS wine
    WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
endfunction()
