# A run under monitor_pdb against monitor_cv's golden transcript of the same
# program: the golden text is rewritten by the table of differences below
# (each row a regular expression and its replacement, with its reason), and
# the run is then compared with it by the golden transcript script.
#
#   cmake ... (golden_transcript.cmake's variables) -DCOMPARED=<file> -P differences.cmake
#
# GOLDEN is monitor_cv's transcript; COMPARED is where the rewritten text is
# written (outside WORK, which the comparison empties).
foreach(var GOLDEN COMPARED PROGRAM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "differences: ${var} is not set")
  endif()
endforeach()

get_filename_component(staged ${PROGRAM} NAME)
string(REPLACE ".pdb." ".cv." golden_name ${staged})
string(REPLACE "." "\\." golden_name_re ${golden_name})
file(READ ${GOLDEN} text)

# One row of the table: every match of pattern in the golden text becomes
# replacement.
function(difference pattern replacement)
  string(REGEX REPLACE "${pattern}" "${replacement}" text "${text}")
  set(text "${text}" PARENT_SCOPE)
endfunction()

# The staged copy's name, in the load command and the reading message.
difference("${golden_name_re}" "${staged}")
# The database build says it reads the database, named from the image's
# name with its last three characters "pdb", and writes "Reformatting" with
# a capital.
string(REGEX REPLACE "...$" "pdb" database_name "${staged}")
difference("\n<- information: reformatting\n"
           "\n<- information: Reading ${database_name}\n<- information: Reformatting\n")
# The database build keeps no copy source parameter for a function, so a
# copy constructor's call is a plain construction, and the copy is not named
# after its source ("C" and the source's name).
difference("\n( *)copy " "\n\\1create ")
difference(" \"C[A-Za-z]+_[0-9]+\"" "")
# A method is a constructor when its name is the class's name, and the
# database's class names are qualified ("zoo::Keeper"): the nested classes
# have no constructor, so their objects are met unnamed at their first call
# and, never created, are not deleted at the end of their scope.
difference("(zoo::[A-Za-z:]+ 1) \"[a-z]+\"" "\\1")
difference("\n( *)create (zoo::[A-Za-z:]+) 1 \\(stack\\), parent ([^\n]*), at [^\n]*: (zoo::[A-Za-z:]+)\\("
           "\n\\1information: Unaware of object <address> when \\4 called (class \\2 has no constructor)\n\\1output: Unaware of object <address> when \\4 called (class \\2 has no constructor)\n\\1call \\3 -> \\2 1: \\4(")
difference("\n *delete zoo::[^\n]*" "")
file(WRITE ${COMPARED} "${text}")

set(GOLDEN ${COMPARED})
include(${CMAKE_CURRENT_LIST_DIR}/../../client/golden_transcript.cmake)
