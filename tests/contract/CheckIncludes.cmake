# SPDX-License-Identifier: MIT
# The kernel library and the format code depend on the records and the
# kernel services alone: no header or source of theirs, nor the records' or
# the kernel's public headers, includes the module's entry points
# (tga_filter.h) or the host library (tgahost.h).
#
# cmake -DSOURCE_DIR=<the tree> -P CheckIncludes.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files LIST_DIRECTORIES false
  ${SOURCE_DIR}/oravik/*.h ${SOURCE_DIR}/oravik/*.cpp ${SOURCE_DIR}/oravik/*.c
  ${SOURCE_DIR}/Common/*.h ${SOURCE_DIR}/Common/*.cpp ${SOURCE_DIR}/Common/*.c)
list(APPEND files
  ${SOURCE_DIR}/include/tgafilter/tga_records.h
  ${SOURCE_DIR}/include/tgafilter/kernel_services.h
  ${SOURCE_DIR}/include/tgafilter/oravik.h)
list(LENGTH files count)
if(count LESS 10)
  message(FATAL_ERROR "found only ${count} files under ${SOURCE_DIR}/oravik and ${SOURCE_DIR}/Common")
endif()
set(offenders "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*/)?(tga_filter|tgahost)\\.h[>\"]")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
    string(STRIP "${line}" line)
    list(APPEND offenders "${name}: ${line}")
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "the kernel and the format code include the entry points' or the host library's header:\n  ${text}")
endif()
message(STATUS "${count} files of the kernel and the format code include neither tga_filter.h nor tgahost.h")
