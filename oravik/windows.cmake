# SPDX-License-Identifier: MIT
# Windows (included from CMakeLists.txt on Windows only): Oravik.dll, the name
# the module imports. It exports the eleven services at their fixed ordinals
# and with no names, so that a module can bind them by ordinal only, and the
# functions of include/oravik.h and oravik_test.h by name.
#
# The by-name exports are numbered from 1, below the services, so that the
# kernel's ordinal range holds the services and nothing else.
#
# The .def file is made from the headers at configure time: a service added to
# ORAVIK_SERVICES, or a function added to oravik.h or oravik_test.h, is
# exported without a second list to keep in step (tests/windows checks the
# built table).
set_target_properties(oravik PROPERTIES OUTPUT_NAME Oravik PREFIX "")

set(_oravik_services_h ${PROJECT_SOURCE_DIR}/kernel/kernel_services.h)
set(_oravik_named_h ${CMAKE_CURRENT_SOURCE_DIR}/include/oravik.h ${CMAKE_CURRENT_SOURCE_DIR}/oravik_test.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_oravik_services_h} ${_oravik_named_h})

file(READ ${_oravik_services_h} _text)
string(REGEX MATCH "#define ORAVIK_SERVICES\\(X\\)([^\n]*\\\\\r?\n)*[^\n]*" _list "${_text}")
string(REGEX MATCHALL "X\\([ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*,[ \t]*[0-9]+[ \t]*\\)" _entries "${_list}")
list(LENGTH _entries _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "no ORAVIK_SERVICES entries found in ${_oravik_services_h}")
endif()
set(_def "; Made by oravik/windows.cmake from kernel_services.h, oravik.h and oravik_test.h.\n")
string(APPEND _def "LIBRARY Oravik.dll\nEXPORTS\n")
foreach(_entry IN LISTS _entries)
  string(REGEX REPLACE "X\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([0-9]+)[ \t]*\\)" "  \\1 @\\2 NONAME" _line "${_entry}")
  string(APPEND _def "${_line}\n")
endforeach()

set(_ordinal 0)
foreach(_header IN LISTS _oravik_named_h)
  file(READ ${_header} _text)
  string(REGEX MATCHALL "ORAVIK_CALL[ \t\r\n]+oravik[A-Za-z0-9_]*[ \t\r\n]*\\(" _calls "${_text}")
  foreach(_call IN LISTS _calls)
    math(EXPR _ordinal "${_ordinal} + 1")
    string(REGEX REPLACE "^ORAVIK_CALL[ \t\r\n]+(oravik[A-Za-z0-9_]*).*$" "  \\1 @${_ordinal}" _line "${_call}")
    string(APPEND _def "${_line}\n")
  endforeach()
endforeach()
if(_ordinal GREATER_EQUAL 135)
  message(FATAL_ERROR "oravik.h and oravik_test.h declare ${_ordinal} functions: they no longer fit below the services")
endif()

file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/Oravik.def CONTENT "${_def}" @ONLY)
target_sources(oravik PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/Oravik.def)
unset(_text)
unset(_list)
unset(_entries)
unset(_calls)
unset(_def)
unset(_ordinal)
unset(_header)
