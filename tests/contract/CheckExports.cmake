# SPDX-License-Identifier: MIT
# cmake -DMODULE=path -DNM=nm -P CheckExports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ReadExports.cmake)
tga_read_exports(names ${MODULE} ${NM})
if(NOT names STREQUAL "fltInfo;fltLoad;fltSave")
  message(FATAL_ERROR "module exports: have [${names}], want [fltInfo;fltLoad;fltSave]")
endif()
message(STATUS "module exports exactly: ${names}")
