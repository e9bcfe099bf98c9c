# SPDX-License-Identifier: MIT
# Run by CTest as a script: the manual page the build made names tgatool in
# section 1, and every command and option that "tgatool help all" lists, so a
# page built from less than every command's help (or left stale) shows here.
#
# cmake -DTGATOOL=path -DMAN_PAGE=path -P ManPageTest.cmake
if(NOT EXISTS "${MAN_PAGE}")
  message(FATAL_ERROR "no manual page at ${MAN_PAGE}")
endif()
execute_process(COMMAND ${TGATOOL} help all RESULT_VARIABLE result OUTPUT_VARIABLE help ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tgatool help all failed (${result}): ${errors}")
endif()

# Options in the help: a dash or two after a space, a comma, a bracket, a bar
# or a parenthesis (not the dash inside "5-5-5" or "bottom-left").
string(REGEX REPLACE "[][,|()]" " " words "${help}")
string(REGEX MATCHALL "(^|[ \n])--?[a-zA-Z][-a-zA-Z]*" found "${words}")
set(options "")
foreach(item IN LISTS found)
  string(STRIP "${item}" item)
  list(APPEND options ${item})
endforeach()
list(REMOVE_DUPLICATES options)
list(LENGTH options count)
if(count LESS 15)
  message(FATAL_ERROR "read only ${count} options from tgatool help all: [${options}]")
endif()

# The page as text: roff's escaped dashes and font changes taken out.
file(READ "${MAN_PAGE}" page)
string(REPLACE "\\-" "-" page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}")

set(problems "")
if(NOT page MATCHES "\n\\.TH TGATOOL \"1\"")
  string(APPEND problems "\n  no .TH TGATOOL \"1\" line")
endif()
if(NOT page MATCHES "\\.SH NAME\ntgatool - ")
  string(APPEND problems "\n  no NAME section for tgatool")
endif()
foreach(command info check convert)
  if(NOT page MATCHES "tgatool ${command} ")
    string(APPEND problems "\n  the ${command} command's usage is missing")
  endif()
endforeach()
foreach(option IN LISTS options)
  if(NOT page MATCHES "(^|[^-a-zA-Z])${option}([^-a-zA-Z]|$)")
    string(APPEND problems "\n  ${option} is missing")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${MAN_PAGE} does not say what tgatool help all says:${problems}")
endif()
message(STATUS "${MAN_PAGE}: ${count} options, all there")
