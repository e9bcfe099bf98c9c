# SPDX-License-Identifier: MIT
# Reading the kernel's exports, for CheckKernels.cmake, the install test and
# the Windows tables' check (CheckPeTables.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/ReadExports.cmake)

# The names a kernel should export: the services of ORAVIK_SERVICES in
# <include_dir>/kernel_services.h, the functions <include_dir>/oravik.h
# declares, and those of any further header given.
function(tga_kernel_exports_wanted out include_dir)
  file(READ ${include_dir}/kernel_services.h text)
  string(REGEX MATCH "#define ORAVIK_SERVICES\\(X\\)([^\n]*\\\\\r?\n)*[^\n]*" list "${text}")
  string(REGEX MATCHALL "X\\([ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*," entries "${list}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "X\\([ \t]*([A-Za-z0-9_]+).*" "\\1" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  list(LENGTH names count)
  if(NOT count EQUAL 11)
    message(FATAL_ERROR "${include_dir}/kernel_services.h lists ${count} services, want 11")
  endif()
  tga_declared_calls(calls ${include_dir}/oravik.h ${ARGN})
  list(APPEND names ${calls})
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The functions the headers given declare with ORAVIK_CALL, sorted.
function(tga_declared_calls out)
  set(names "")
  foreach(header IN LISTS ARGN)
    file(READ ${header} text)
    string(REGEX MATCHALL "ORAVIK_CALL[ \t\r\n]+oravik[A-Za-z0-9_]*[ \t\r\n]*\\(" calls "${text}")
    foreach(call IN LISTS calls)
      string(REGEX REPLACE "^ORAVIK_CALL[ \t\r\n]+(oravik[A-Za-z0-9_]*).*$" "\\1" name "${call}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The names a shared library exports, sorted; with ALL, every name its
# symbol table defines (ReadExports.cmake).
function(tga_kernel_exports_found out nm library)
  tga_read_exports(names ${library} ${nm} ${ARGV3})
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The file the dynamic loader takes for liboravik.so.0 when it loads `program`
# (ldd), or "" when it takes none.
function(tga_kernel_loaded_by out ldd program)
  execute_process(COMMAND ${ldd} ${program} OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ldd failed on ${program}:\n${error}")
  endif()
  set(file "")
  if(listing MATCHES "liboravik\\.so\\.0 => ([^ \n]+)")
    file(REAL_PATH ${CMAKE_MATCH_1} file)
  endif()
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

# The test calls (those of `testing` that `release` lacks) that the release
# kernel's whole symbol table still defines, exported or not: none, once the
# link has dropped what only the test kernel uses.
function(tga_kernel_test_calls_left out nm library release testing)
  tga_kernel_exports_found(defined ${nm} ${library} ALL)
  set(left "")
  foreach(name IN LISTS testing)
    # list(FIND), not IN_LIST: the install test's script runs without a policy version.
    list(FIND release ${name} in_release)
    list(FIND defined ${name} in_defined)
    if(in_release EQUAL -1 AND NOT in_defined EQUAL -1)
      list(APPEND left ${name})
    endif()
  endforeach()
  set(${out} "${left}" PARENT_SCOPE)
endfunction()
