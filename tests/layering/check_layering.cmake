# Checks which subsystem headers a target of the converter can include (cmake -P).
#   COMPILER     the C++ compiler
#   TARGET       the target's name, for the messages
#   INCLUDES     the include directories its sources are compiled with, separated by '|'
#   IMPLICIT     the compiler's own include directories, separated by '|': left out, as in a build
#   SOURCE_DIR   src/ of the source tree
#   SEES         headers ("<subsystem>/x.h", separated by ',') the target must be able to include,
#                with everything they include in turn
#   BLIND        headers it must not find: each is to fail with "No such file or directory"
# Every header named must exist under SOURCE_DIR, so that a "not found" comes from the include
# directories and never from a header that was renamed or removed.
foreach(var COMPILER TARGET INCLUDES SOURCE_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_layering.cmake: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" include_dirs "${INCLUDES}")
string(REPLACE "|" ";" implicit_dirs "${IMPLICIT}")
list(REMOVE_ITEM include_dirs ${implicit_dirs})
string(REPLACE "," ";" sees "${SEES}")
string(REPLACE "," ";" blind "${BLIND}")

set(flags -std=c++20)
foreach(dir IN LISTS include_dirs)
  list(APPEND flags "-I${dir}")
endforeach()

set(scratch ${CMAKE_CURRENT_BINARY_DIR}/layering_probe)
file(MAKE_DIRECTORY ${scratch})
set(failures "")

# Preprocesses a file holding only `#include "<header>"`; sets found to TRUE or FALSE and output
# to the compiler's messages.
function(probe header)
  string(MAKE_C_IDENTIFIER "${TARGET}_${header}" name)
  set(source ${scratch}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} ${flags} -E -o /dev/null ${source}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 60)
  set(output "${out}${err}" PARENT_SCOPE)
  if(status EQUAL 0)
    set(found TRUE PARENT_SCOPE)
  else()
    set(found FALSE PARENT_SCOPE)
  endif()
endfunction()

foreach(header IN LISTS sees blind)
  if(NOT EXISTS ${SOURCE_DIR}/${header})
    message(FATAL_ERROR "src/${header} does not exist: name an existing header of that subsystem")
  endif()
endforeach()

foreach(header IN LISTS sees)
  probe(${header})
  if(found)
    message(STATUS "${TARGET} includes ${header}")
  else()
    string(APPEND failures "${TARGET} cannot include ${header}, which it links:\n${output}\n")
  endif()
endforeach()

foreach(header IN LISTS blind)
  probe(${header})
  string(REGEX MATCH "${header}: No such file or directory" not_found "${output}")
  if(found)
    string(APPEND failures
           "${TARGET} can include ${header}: the include directories of a subsystem it does not "
           "link reach it\n")
  elseif(not_found)
    message(STATUS "${TARGET} cannot include ${header}, as it must not")
  else()
    string(APPEND failures "${TARGET} failed on ${header} for another reason than not finding it:\n"
                           "${output}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
