# SPDX-License-Identifier: MIT
# The optional parts of the build (tests, benchmark, fuzzers) are AUTO, ON or
# OFF. AUTO builds a part when what it needs is found and otherwise leaves it
# out, saying why; ON insists, and a missing dependency stops the configure;
# OFF leaves the part out without looking. The module, the kernel library and
# tgatool need none of these.
#
#   tga_option(<NAME> <doc> [<default>])
#       the cache entry (default AUTO), with the three values offered by cmake-gui
#   tga_part(<NAME> <part> [MISSING <what is missing>...])
#       where the part's dependencies have been looked for: decides, records the
#       decision for the summary, and sets <NAME> to ON or OFF in the calling
#       scope (the cache keeps AUTO, so a later configure looks again)
#   tga_note(<text>)
#       a line for the summary about something built with less (a skipped oracle)
#   tga_print_summary()
#       at the end of the top-level CMakeLists.txt

function(tga_option name doc)
  set(default AUTO)
  if(ARGC GREATER 2)
    set(default ${ARGV2})
  endif()
  set(${name} ${default} CACHE STRING "${doc} (AUTO, ON or OFF)")
  set_property(CACHE ${name} PROPERTY TYPE STRING)  # a cache from before may hold it as BOOL
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
  # Older caches and command lines hold booleans: TRUE, 1, NO... are ON and OFF.
  string(TOUPPER "${${name}}" value)
  if(NOT value STREQUAL "AUTO")
    if(value)
      set(value ON)
    else()
      set(value OFF)
    endif()
  endif()
  set_property(GLOBAL PROPERTY TGA_OPTION_${name} ${value})
endfunction()

# The requested value (AUTO, ON, OFF) of an option made by tga_option.
function(tga_option_value out name)
  get_property(value GLOBAL PROPERTY TGA_OPTION_${name})
  if(value STREQUAL "")
    message(FATAL_ERROR "tga_option_value: ${name} was not made with tga_option()")
  endif()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

macro(tga_part _tga_name _tga_part)
  cmake_parse_arguments(_tga "" "" "MISSING" ${ARGN})
  tga_option_value(_tga_requested ${_tga_name})
  list(JOIN _tga_MISSING ", " _tga_missing)
  if(_tga_requested STREQUAL "OFF")
    set_property(GLOBAL APPEND PROPERTY TGA_SUMMARY "${_tga_part}: off (${_tga_name}=OFF)")
    set(${_tga_name} OFF)
  elseif(_tga_missing STREQUAL "")
    set_property(GLOBAL APPEND PROPERTY TGA_SUMMARY "${_tga_part}: on")
    set(${_tga_name} ON)
  elseif(_tga_requested STREQUAL "ON")
    message(FATAL_ERROR "${_tga_name}=ON, but not found for the ${_tga_part}: ${_tga_missing}. "
                        "Install what is missing, or configure with -D${_tga_name}=AUTO or OFF.")
  else()
    set_property(GLOBAL APPEND PROPERTY TGA_SUMMARY "${_tga_part}: off, not found: ${_tga_missing}")
    set(${_tga_name} OFF)
  endif()
  unset(_tga_requested)
  unset(_tga_missing)
  unset(_tga_MISSING)
endmacro()

function(tga_note text)
  set_property(GLOBAL APPEND PROPERTY TGA_SUMMARY "${text}")
endfunction()

function(tga_print_summary)
  get_property(lines GLOBAL PROPERTY TGA_SUMMARY)
  message(STATUS "tgafilter ${PROJECT_VERSION}, the parts of this build:")
  foreach(line IN LISTS lines)
    message(STATUS "  ${line}")
  endforeach()
endfunction()
