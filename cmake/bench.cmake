# Benchmarks that scripts/bench runs.
#
#   monitor_benchmark(NAME COMMAND cmd... FIGURES "figure op target"...
#                     [NEEDS target...] [TIMEOUT s])
#       A benchmark of this build: the command that measures (a program of
#       this build is run through the build's emulator, in the benchmark's
#       build folder) and the figures it prints, each as a line
#       "figure NAME RATIO" on its output, with the target the ratio must
#       meet ("<=" or ">="). NEEDS names what must be built beyond the
#       command's program. Declared in BINARY_DIR/benchmarks/NAME.bench.
#   monitor_benchmark_needs(target...)
#       What this build makes for another build's benchmarks.
#
# The target `benchmarks` builds everything the build's benchmarks need.
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
  # Declarations are written again at each generation: none stays from a
  # benchmark that is gone.
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/benchmarks)
endif()

function(monitor_benchmark name)
  cmake_parse_arguments(B "" "TIMEOUT" "COMMAND;FIGURES;NEEDS" ${ARGN})
  if(NOT B_COMMAND OR NOT B_FIGURES)
    message(FATAL_ERROR "monitor_benchmark(${name}): COMMAND and FIGURES are required")
  endif()
  if(NOT B_TIMEOUT)
    set(B_TIMEOUT 600)
  endif()
  list(POP_FRONT B_COMMAND program)
  if(TARGET ${program})
    list(APPEND B_NEEDS ${program})
    set(program $<TARGET_FILE:${program}>)
    if(MONITOR_WIN32)
      list(PREPEND program ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
  endif()
  list(PREPEND B_COMMAND ${program})
  list(JOIN B_COMMAND "\t" command)
  set(content "dir\t${CMAKE_CURRENT_BINARY_DIR}\ntimeout\t${B_TIMEOUT}\ncommand\t${command}\n")
  foreach(figure ${B_FIGURES})
    if(NOT figure MATCHES "^([^ ]+) (<=|>=) ([0-9.]+)$")
      message(FATAL_ERROR "monitor_benchmark(${name}): figure \"${figure}\" is not \"name <=|>= target\"")
    endif()
    string(APPEND content "figure\t${CMAKE_MATCH_1}\t${CMAKE_MATCH_2}\t${CMAKE_MATCH_3}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/benchmarks/${name}.bench CONTENT "${content}")
  if(B_NEEDS)
    add_dependencies(benchmarks ${B_NEEDS})
  endif()
endfunction()

function(monitor_benchmark_needs)
  add_dependencies(benchmarks ${ARGN})
endfunction()
