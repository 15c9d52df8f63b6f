# SPDX-License-Identifier: GPL-3.0-or-later
# Builds each probe of tests/rooms and checks that exactly the forbidden
# includes fail, each with its header not found.
#   cmake -DBUILD_DIR=... -DPROBES=probes.txt -P check_room_lines.cmake
# PROBES has a line "target|room|header|yes-or-no" for each probe.
file(STRINGS ${PROBES} checks)
set(wrong)
foreach(check IN LISTS checks)
  string(REPLACE "|" ";" fields "${check}")
  list(GET fields 0 target)
  list(GET fields 1 room)
  list(GET fields 2 header)
  list(GET fields 3 allowed)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE "." "\\." header_pattern "${header}")
  if(allowed STREQUAL "yes")
    if(result EQUAL 0)
      message(STATUS "${room} may include ${header}: it compiles")
    else()
      list(APPEND wrong "${room} may include ${header}, but it does not compile:\n${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND wrong "${room} must not include ${header}, but it compiles")
  elseif(output MATCHES "${header_pattern}'?(: No such file or directory| file not found)")
    message(STATUS "${room} must not include ${header}: not found")
  else()
    list(APPEND wrong "${room} must not include ${header}; it fails, but not for the header:\n${output}")
  endif()
endforeach()
if(wrong)
  string(JOIN "\n" text ${wrong})
  message(FATAL_ERROR "${text}")
endif()
