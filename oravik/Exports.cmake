# SPDX-License-Identifier: MIT
# What a kernel library exports, made from the headers at configure time: the
# eleven services of ORAVIK_SERVICES (kernel_services.h) and every function
# that the given headers declare with ORAVIK_CALL. A service added to the list,
# or a function added to oravik.h or oravik_test.h, is exported without a
# second list to keep in step; nothing else is (the install test and
# tests/windows check the built tables).
#
# ELF: a version script naming exactly those symbols. Windows: Oravik.dll, the
# name the module imports, with a .def file that exports the services at their
# fixed ordinals and with no names, so that a module can bind them by ordinal
# only, and the header's functions by name. The by-name exports are numbered
# from 1, below the services, so that the kernel's ordinal range holds the
# services and nothing else.
set(_oravik_services_h ${PROJECT_SOURCE_DIR}/include/tgafilter/kernel_services.h)

# tga_kernel_exports(target header...)
function(tga_kernel_exports target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_oravik_services_h} ${ARGN})
  file(READ ${_oravik_services_h} text)
  string(REGEX MATCH "#define ORAVIK_SERVICES\\(X\\)([^\n]*\\\\\r?\n)*[^\n]*" list "${text}")
  string(REGEX MATCHALL "X\\([ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*,[ \t]*[0-9]+[ \t]*\\)" entries "${list}")
  if(NOT entries)
    message(FATAL_ERROR "no ORAVIK_SERVICES entries found in ${_oravik_services_h}")
  endif()
  set(services "")
  set(ordinals "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "X\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([0-9]+)[ \t]*\\)" "\\1;\\2" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 ordinal)
    list(APPEND services ${name})
    list(APPEND ordinals ${ordinal})
  endforeach()
  set(named "")
  foreach(header IN LISTS ARGN)
    file(READ ${header} text)
    string(REGEX MATCHALL "ORAVIK_CALL[ \t\r\n]+oravik[A-Za-z0-9_]*[ \t\r\n]*\\(" calls "${text}")
    foreach(call IN LISTS calls)
      string(REGEX REPLACE "^ORAVIK_CALL[ \t\r\n]+(oravik[A-Za-z0-9_]*).*$" "\\1" name "${call}")
      list(APPEND named ${name})
    endforeach()
  endforeach()

  if(WIN32)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME Oravik PREFIX "")
    set(def "; Made by oravik/Exports.cmake from kernel_services.h and the headers of ${target}.\n")
    string(APPEND def "LIBRARY Oravik.dll\nEXPORTS\n")
    foreach(name ordinal IN ZIP_LISTS services ordinals)
      string(APPEND def "  ${name} @${ordinal} NONAME\n")
    endforeach()
    set(ordinal 0)
    foreach(name IN LISTS named)
      math(EXPR ordinal "${ordinal} + 1")
      string(APPEND def "  ${name} @${ordinal}\n")
    endforeach()
    if(ordinal GREATER_EQUAL 135)
      message(FATAL_ERROR "the headers of ${target} declare ${ordinal} functions: they no longer fit below the services")
    endif()
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.def CONTENT "${def}" @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  else()
    list(JOIN services "; " global)
    if(named)
      list(JOIN named "; " more)
      string(APPEND global "; ${more}")
    endif()
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.map CONTENT
      "{\n  global: ${global};\n  local: *;\n};\n" @ONLY)
    target_link_options(${target} PRIVATE -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  endif()
endfunction()
