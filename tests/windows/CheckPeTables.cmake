# SPDX-License-Identifier: MIT
# Reads the export and import tables of the built Windows binaries with
# objdump -p and checks how they bind to each other:
#  - tgafilter.dll exports fltInfo, fltLoad and fltSave by name and nothing else;
#  - it imports from Oravik.dll by ordinal only, services of ORAVIK_SERVICES alone;
#  - the release Oravik.dll exports those services at their ordinals with no
#    name, and the functions of oravik.h by name, nothing else; the test
#    kernel's Oravik.dll the same and the functions of oravik_test.h;
#  - tgahost.dll (when built) exports the functions of tgahost.h by name and
#    nothing else, and binds to Oravik.dll; tgatool.exe binds to both;
#  - none of them (nor tgatool.exe, when built) needs a DLL beyond the C runtime
#    and Windows itself: no C++ runtime, libgcc or winpthread DLL;
#  - each is a 32-bit x86 PE file.
#
# cmake -DOBJDUMP=... -DCXX=... -DKERNEL_INCLUDE=dir -DSERVICES_SOURCE=ListServices.cpp
#       -DPUBLIC_HEADER=oravik.h -DTEST_HEADER=oravik_test.h -DMODULE=tgafilter.dll -DKERNEL=Oravik.dll
#       -DTEST_KERNEL=tests/bin/Oravik.dll [-DHOST=tgahost.dll -DHOST_HEADER=tgahost.h] [-DTOOL=tgatool.exe]
#       -P CheckPeTables.cmake

cmake_minimum_required(VERSION 3.25)

# The DLLs need nothing of Windows but the kernel and the C runtime; the tool,
# a command-line program, may use a few more system DLLs (its wide command line;
# COM and the imaging component for PNG files).
set(allowed_system_dlls kernel32.dll msvcrt.dll ucrtbase.dll)
set(allowed_tool_dlls ${allowed_system_dlls} shell32.dll user32.dll advapi32.dll ole32.dll ntdll.dll windowscodecs.dll)

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

# ---- What the tables should say, from the headers ----

# The services as the compiler expands ORAVIK_SERVICES, not a second list.
execute_process(COMMAND ${CXX} -std=c++20 -E -P -I${KERNEL_INCLUDE} ${SERVICES_SOURCE}
  OUTPUT_VARIABLE expanded ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot expand ORAVIK_SERVICES:\n${error}")
endif()
string(REGEX MATCHALL "TGA_SERVICE [A-Za-z0-9_]+ [0-9]+" service_entries "${expanded}")
set(service_ordinals "")
foreach(entry IN LISTS service_entries)
  string(REGEX REPLACE "^TGA_SERVICE [A-Za-z0-9_]+ ([0-9]+)$" "\\1" ordinal "${entry}")
  list(APPEND service_ordinals ${ordinal})
endforeach()
list(SORT service_ordinals COMPARE NATURAL)
list(LENGTH service_ordinals service_count)
if(NOT service_count EQUAL 11)
  message(FATAL_ERROR "ORAVIK_SERVICES expands to ${service_count} services, want 11: [${service_ordinals}]")
endif()

# The functions a header declares with ORAVIK_CALL.
include(${CMAKE_CURRENT_LIST_DIR}/../contract/KernelExports.cmake)
tga_declared_calls(public_functions ${PUBLIC_HEADER})
tga_declared_calls(test_functions ${PUBLIC_HEADER} ${TEST_HEADER})

# ---- objdump -p, parsed (ReadExports.cmake) ----

include(${CMAKE_CURRENT_LIST_DIR}/../contract/ReadExports.cmake)

# The tables of `file` under `prefix` (see tga_read_pe_tables), and a failure
# unless it is 32-bit x86: the record layouts that the module's static_asserts
# pin are those of PE32.
macro(read_tables prefix file)
  tga_read_pe_tables(${prefix} ${file} ${OBJDUMP})
  if(NOT ${prefix}_listing MATCHES "file format pei-i386" OR NOT ${prefix}_listing MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
    string(APPEND failures "\n  ${file} is not a 32-bit x86 PE file (want pei-i386, PE32)")
  endif()
endmacro()

# Every DLL that the file imports is Oravik.dll (where allowed) or one of the list named by `allowed`.
function(check_dependencies prefix label may_import_kernel allowed)
  set(found "")
  foreach(dll IN LISTS ${prefix}_dlls)
    if(dll IN_LIST ${allowed} OR dll MATCHES "^api-ms-win-crt-.*\\.dll$")
      continue()
    endif()
    if(dll STREQUAL "oravik.dll" AND may_import_kernel)
      continue()
    endif()
    if(dll STREQUAL "tgahost.dll" AND may_import_kernel AND label STREQUAL "tgatool.exe")
      continue()
    endif()
    list(APPEND found ${dll})
  endforeach()
  set(want "the C runtime and Windows")
  if(may_import_kernel)
    set(want "Oravik.dll, ${want}")
  endif()
  if(found)
    set(failures "${failures}\n  ${label} imports [${found}]; want only ${want} (link the C++ runtime statically)" PARENT_SCOPE)
  endif()
endfunction()

# ---- The module ----

read_tables(module ${MODULE})
message(STATUS "tgafilter.dll exports [${module_export_names}] at ordinals [${module_export_ordinals}]; imports from [${module_dlls}]")
if(NOT module_export_names STREQUAL "fltInfo;fltLoad;fltSave")
  fail("tgafilter.dll exports by name: have [${module_export_names}], want [fltInfo;fltLoad;fltSave]")
endif()
if(NOT module_export_ordinals STREQUAL module_named_ordinals)
  fail("tgafilter.dll exports ordinals without a name: all [${module_export_ordinals}], named [${module_named_ordinals}]")
endif()
if(NOT "oravik.dll" IN_LIST module_dlls)
  fail("tgafilter.dll does not import from Oravik.dll (imports [${module_dlls}])")
else()
  set(ordinals ${module_oravik.dll_ordinals})
  list(SORT ordinals COMPARE NATURAL)
  message(STATUS "tgafilter.dll imports from Oravik.dll: ordinals [${ordinals}], names [${module_oravik.dll_names}]")
  if(module_oravik.dll_names)
    fail("tgafilter.dll imports from Oravik.dll by name: [${module_oravik.dll_names}]; want ordinals only")
  endif()
  # Only services, and only those the module calls: it compares pixels in
  # place, for one, so it may need fewer than all eleven.
  set(beyond ${ordinals})
  if(beyond)
    list(REMOVE_ITEM beyond ${service_ordinals})
  endif()
  if(beyond OR NOT ordinals)
    fail("tgafilter.dll imports from Oravik.dll the ordinals [${ordinals}], want some of the services [${service_ordinals}] and nothing else")
  endif()
endif()
foreach(dll IN LISTS module_dlls)
  if(NOT dll STREQUAL "oravik.dll")
    message(STATUS "tgafilter.dll imports from ${dll}: [${module_${dll}_names}]")
  endif()
endforeach()
check_dependencies(module tgafilter.dll TRUE allowed_system_dlls)

# ---- The kernel libraries ----

# The services at their ordinals without names, and by name exactly `want`.
function(check_kernel file label want)
  read_tables(kernel ${file})
  message(STATUS "${label} exports by name [${kernel_export_names}]; imports from [${kernel_dlls}]")
  foreach(ordinal IN LISTS service_ordinals)
    if(NOT ordinal IN_LIST kernel_export_ordinals)
      fail("${label} does not export ordinal ${ordinal}")
    elseif(ordinal IN_LIST kernel_named_ordinals)
      fail("${label} exports the service at ordinal ${ordinal} with a name; want ordinal only")
    endif()
  endforeach()
  set(unnamed ${kernel_export_ordinals})
  list(REMOVE_ITEM unnamed ${kernel_named_ordinals} ${service_ordinals})
  if(unnamed)
    fail("${label} exports ordinals [${unnamed}] that are neither services nor named")
  endif()
  if(NOT kernel_export_names STREQUAL want)
    fail("${label} exports by name [${kernel_export_names}], want [${want}]")
  endif()
  check_dependencies(kernel ${label} FALSE allowed_system_dlls)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
check_kernel(${KERNEL} "Oravik.dll (release)" "${public_functions}")
if(TEST_KERNEL)
  check_kernel(${TEST_KERNEL} "Oravik.dll (test kernel)" "${test_functions}")
endif()

# ---- The host library ----

if(HOST)
  read_tables(host ${HOST})
  file(READ ${HOST_HEADER} _host_text)
  string(REGEX MATCHALL "TGAHOST_API[^;(]*[ *](tgahost[A-Za-z0-9_]*)[ \t\r\n]*\\(" _host_calls "${_host_text}")
  set(host_functions "")
  foreach(_call IN LISTS _host_calls)
    string(REGEX REPLACE ".*[ *](tgahost[A-Za-z0-9_]*)[ \t\r\n]*\\($" "\\1" _name "${_call}")
    list(APPEND host_functions ${_name})
  endforeach()
  list(SORT host_functions)
  set(host_names ${host_export_names})
  list(SORT host_names)
  if(NOT host_functions OR NOT host_names STREQUAL host_functions)
    fail("tgahost.dll exports by name [${host_names}], want the functions of tgahost.h [${host_functions}]")
  endif()
  check_dependencies(host tgahost.dll TRUE allowed_tool_dlls)
endif()

# ---- The tool ----

if(TOOL)
  read_tables(tool ${TOOL})
  message(STATUS "tgatool.exe imports from [${tool_dlls}]")
  check_dependencies(tool tgatool.exe TRUE allowed_tool_dlls)
endif()

if(failures)
  message(FATAL_ERROR "PE tables are not as they must be:${failures}")
endif()
message(STATUS "PE tables as expected")
