# SPDX-License-Identifier: MIT
# cmake -DMODULE=path -DNM=nm -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "fltInfo;fltLoad;fltSave")
  message(FATAL_ERROR "module exports: have [${names}], want [fltInfo;fltLoad;fltSave]\n${listing}")
endif()
message(STATUS "module exports exactly: ${names}")
