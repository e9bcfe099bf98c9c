# SPDX-License-Identifier: MIT
# A plain configure of this tree, with no CMAKE_BUILD_TYPE, builds Release;
# one that names a type keeps it. Only the configure runs, with the optional
# parts and tgatool off, so it takes a second.
#
# cmake -DSOURCE=dir -DFOLDER=scratch-dir -DGENERATOR=name -P BuildTypeTest.cmake
set(problems "")
foreach(asked "" Debug)
  set(tree "${FOLDER}/configure-${asked}")
  file(REMOVE_RECURSE "${tree}")
  set(args -S "${SOURCE}" -B "${tree}" -G "${GENERATOR}" -DTGA_TESTS=OFF -DTGA_BENCH=OFF -DTGA_FUZZ=OFF -DTGA_HOST=OFF)
  if(asked)
    list(APPEND args -DCMAKE_BUILD_TYPE=${asked})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the configure failed (${result}):\n${out}")
  endif()
  file(STRINGS "${tree}/CMakeCache.txt" type REGEX "^CMAKE_BUILD_TYPE:")
  set(want "Release")
  if(asked)
    set(want "${asked}")
  endif()
  if(NOT type STREQUAL "CMAKE_BUILD_TYPE:STRING=${want}")
    string(APPEND problems "\n  asked for '${asked}', got ${type}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
if(problems)
  message(FATAL_ERROR "the default build type is wrong:${problems}")
endif()
