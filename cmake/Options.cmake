# SPDX-License-Identifier: MIT
# The optional parts of the build (tests, benchmark, fuzzers, the loaders and
# the Python package) are AUTO, ON or OFF. AUTO builds a part when what it
# needs is found and otherwise leaves it out, saying why; ON insists, and a
# missing dependency stops the configure; OFF leaves the part out without
# looking. The module, the kernel library and tgatool need none of these.
#
#   tga_option(<NAME> <doc> [<default>] [DEPENDS <condition>...])
#       the cache entry (default AUTO), with the three values offered by
#       cmake-gui; with DEPENDS, a dependent option (CMakeDependentOption):
#       while a condition is false the part is off and its entry hidden,
#       keeping what was asked for when the condition comes back
#   tga_part(<NAME> <part> [MISSING <what is missing>...])
#       where the part's dependencies have been looked for: decides, records
#       the decision as a feature (FeatureSummary), and sets <NAME> to ON or
#       OFF in the calling scope (the cache keeps AUTO, so a later configure
#       looks again)
#   tga_note(<text>)
#       a line for the summary about something built with less (a skipped oracle)
#   tga_print_summary()
#       at the end of the top-level CMakeLists.txt
include(CMakeDependentOption)
include(FeatureSummary)

function(tga_option name doc)
  cmake_parse_arguments(PARSE_ARGV 2 _tga "" "" "DEPENDS")
  set(default AUTO)
  if(_tga_UNPARSED_ARGUMENTS)
    list(GET _tga_UNPARSED_ARGUMENTS 0 default)
  endif()
  if(_tga_DEPENDS)
    # option() knows only ON and OFF: the entry is made first, so that it
    # keeps AUTO (or what was asked for) and the dependent option only shows
    # or hides it.
    if(NOT DEFINED CACHE{${name}})
      set(${name} ${default} CACHE STRING "${doc} (AUTO, ON or OFF)")
    endif()
    cmake_dependent_option(${name} "${doc} (AUTO, ON or OFF)" ${default} "${_tga_DEPENDS}" OFF)
    if(NOT ${name}_AVAILABLE)
      list(JOIN _tga_DEPENDS " and " needs)
      set_property(GLOBAL PROPERTY TGA_OPTION_${name} "NEEDS:${needs}")
      return()
    endif()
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

# The requested value (AUTO, ON, OFF) of an option made by tga_option; OFF
# for a dependent option whose condition is false.
function(tga_option_value out name)
  get_property(value GLOBAL PROPERTY TGA_OPTION_${name})
  if(value STREQUAL "")
    message(FATAL_ERROR "tga_option_value: ${name} was not made with tga_option()")
  endif()
  if(value MATCHES "^NEEDS:")
    set(value OFF)
  endif()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# Records a part's decision for the summary: a feature named for the part,
# enabled or not, whose description is the summary's wording after "part: ".
function(_tga_record part enabled wording)
  add_feature_info("${part}" ${enabled} "${wording}")
  set_property(GLOBAL APPEND PROPERTY TGA_SUMMARY "FEATURE:${part}")
endfunction()

macro(tga_part _tga_name _tga_part)
  cmake_parse_arguments(_tga "" "" "MISSING" ${ARGN})
  get_property(_tga_requested GLOBAL PROPERTY TGA_OPTION_${_tga_name})
  if(_tga_requested STREQUAL "")
    message(FATAL_ERROR "tga_part: ${_tga_name} was not made with tga_option()")
  endif()
  list(JOIN _tga_MISSING ", " _tga_missing)
  if(_tga_requested MATCHES "^NEEDS:(.*)$")
    _tga_record("${_tga_part}" OFF "off, needs ${CMAKE_MATCH_1}")
    set(${_tga_name} OFF)
  elseif(_tga_requested STREQUAL "OFF")
    _tga_record("${_tga_part}" OFF "off (${_tga_name}=OFF)")
    set(${_tga_name} OFF)
  elseif(_tga_missing STREQUAL "")
    _tga_record("${_tga_part}" ON "on")
    set(${_tga_name} ON)
  elseif(_tga_requested STREQUAL "ON")
    message(FATAL_ERROR "${_tga_name}=ON, but not found for the ${_tga_part}: ${_tga_missing}. "
                        "Install what is missing, or configure with -D${_tga_name}=AUTO or OFF.")
  else()
    _tga_record("${_tga_part}" OFF "off, not found: ${_tga_missing}")
    set(${_tga_name} OFF)
  endif()
  unset(_tga_requested)
  unset(_tga_missing)
  unset(_tga_MISSING)
endmacro()

function(tga_note text)
  set_property(GLOBAL APPEND PROPERTY TGA_SUMMARY "${text}")
endfunction()

# The parts and notes in the order they were decided, each part as
# "part: wording" from its feature's description. FeatureSummary's own
# listing (feature_summary(WHAT ALL)) holds the same decisions for tools
# that read it.
function(tga_print_summary)
  get_property(lines GLOBAL PROPERTY TGA_SUMMARY)
  message(STATUS "tgafilter ${PROJECT_VERSION}, the parts of this build:")
  foreach(line IN LISTS lines)
    if(line MATCHES "^FEATURE:(.*)$")
      set(part "${CMAKE_MATCH_1}")
      get_property(wording GLOBAL PROPERTY _CMAKE_${part}_DESCRIPTION)
      set(line "${part}: ${wording}")
    endif()
    message(STATUS "  ${line}")
  endforeach()
endfunction()
