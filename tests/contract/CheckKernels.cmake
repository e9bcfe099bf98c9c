# SPDX-License-Identifier: MIT
# The two kernels of the build tree, and who loads which:
#  - the release kernel exports the eleven services and the functions of
#    oravik.h, nothing else, and holds none of oravik_test.h's even unexported;
#    the test kernel exports those and oravik_test.h's;
#  - what is installed (tgatool, libtgahost, the module) loads the release
#    kernel from its own folder, not the test kernel.
#
# cmake -DNM=nm -DLDD=ldd -DINCLUDE_DIR=include/tgafilter -DTEST_HEADER=oravik_test.h
#       -DRELEASE_KERNEL=bin/liboravik.so.0 -DTEST_KERNEL=tests/bin/liboravik.so.0
#       "-DRELEASE_USERS=bin/tgatool;bin/tgafilter.so;bin/libtgahost.so.0" -P CheckKernels.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/KernelExports.cmake)

set(failures "")
tga_kernel_exports_wanted(release ${INCLUDE_DIR})
tga_kernel_exports_wanted(testing ${INCLUDE_DIR} ${TEST_HEADER})
tga_kernel_exports_found(found ${NM} ${RELEASE_KERNEL})
if(NOT found STREQUAL release)
  string(APPEND failures "\n  ${RELEASE_KERNEL} exports [${found}], want [${release}]")
endif()
tga_kernel_test_calls_left(left ${NM} ${RELEASE_KERNEL} "${release}" "${testing}")
if(left)
  string(APPEND failures "\n  ${RELEASE_KERNEL} still holds the test calls [${left}]")
endif()
tga_kernel_exports_found(found ${NM} ${TEST_KERNEL})
if(NOT found STREQUAL testing)
  string(APPEND failures "\n  ${TEST_KERNEL} exports [${found}], want [${testing}]")
endif()

# Programs are asked through the dynamic loader which file it takes.
unset(ENV{LD_LIBRARY_PATH})
file(REAL_PATH ${RELEASE_KERNEL} release_file)
foreach(program IN LISTS RELEASE_USERS)
  tga_kernel_loaded_by(loaded ${LDD} ${program})
  if(NOT loaded STREQUAL release_file)
    string(APPEND failures "\n  ${program} loads the kernel [${loaded}], want the release kernel ${release_file}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "the kernels are not as they should be:${failures}")
endif()
message(STATUS "release kernel exports [${release}]; the test kernel adds oravik_test.h's; ${RELEASE_USERS} load the release kernel")
