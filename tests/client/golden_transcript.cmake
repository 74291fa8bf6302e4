# Runs monclient --readable on a script in a folder of its own (the program
# copied there), brings the transcript to a form that is the same on every
# run, and compares it with the golden transcript. Set MONITOR_UPDATE_GOLDEN
# in the environment to write the golden file from this run instead.
#
#   cmake -DWINE_RUN=... -DPREFIX=... -DCLIENT=... -DMONITOR=... -DPROGRAM=...
#         -DSCRIPT=... -DGOLDEN=... -DWORK=... [-DFILES=a;b] -P golden_transcript.cmake
#
# FILES are copied beside the program (files the script names).
foreach(var WINE_RUN PREFIX CLIENT MONITOR PROGRAM SCRIPT GOLDEN WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "golden_transcript: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${PROGRAM} ${FILES} DESTINATION ${WORK})
execute_process(
  COMMAND ${WINE_RUN} ${PREFIX} ${CLIENT} --readable --timeout 20000 ${MONITOR} ${SCRIPT}
  WORKING_DIRECTORY ${WORK}
  OUTPUT_VARIABLE transcript
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 240)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "monclient ended with ${status}:\n${transcript}\n${errors}")
endif()

# The monitor's path and the conversation's topic differ from run to run, and
# so may the addresses in value texts (the program's stack and heap move with
# its environment); the program's own output ("total N") is not the
# monitor's and comes whenever the program flushes it.
string(REPLACE "\r" "" transcript "${transcript}")
string(REGEX REPLACE "[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]" "<address>"
       transcript "${transcript}")
string(REGEX REPLACE "== monitor [^\n]*, topic [^\n]*\n" "== monitor\n" transcript "${transcript}")
string(REGEX REPLACE "(^|\n)total [0-9]+\n" "\\1" transcript "${transcript}")

if(DEFINED ENV{MONITOR_UPDATE_GOLDEN})
  file(WRITE ${GOLDEN} "${transcript}")
  message(STATUS "wrote ${GOLDEN}")
  return()
endif()
file(READ ${GOLDEN} golden)
if(NOT transcript STREQUAL golden)
  file(WRITE ${WORK}/transcript.txt "${transcript}")
  execute_process(COMMAND diff -u ${GOLDEN} ${WORK}/transcript.txt)
  message(FATAL_ERROR "the transcript differs from ${GOLDEN} (the difference above)")
endif()
file(REMOVE_RECURSE ${WORK})
