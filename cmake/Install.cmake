# SPDX-License-Identifier: MIT
# cmake --install: the module where a host looks for plug-ins, the public
# headers, the kernel library and the host library with a CMake package and
# pkg-config files, and tgatool.
#
#   <prefix>/include/tgafilter/    tga_records.h, tga_filter.h, kernel_services.h, oravik.h, tgahost.h
#   <prefix>/<libdir>/             liboravik.so -> liboravik.so.0 -> liboravik.so.0.1.0
#                                  libtgahost.so -> libtgahost.so.0 -> libtgahost.so.0.1.0
#                                  (Windows: <prefix>/bin/Oravik.dll and tgahost.dll,
#                                  <prefix>/<libdir>/libOravik.dll.a and libtgahost.dll.a)
#   <prefix>/<libdir>/tgafilter/   tgafilter.so, the module (Windows: <prefix>/bin/tgafilter.dll)
#   <prefix>/<libdir>/cmake/tgafilter/   find_package(tgafilter)
#   <prefix>/<libdir>/pkgconfig/tgafilter.pc, tgahost.pc
#   <prefix>/bin/tgatool
#   <prefix>/share/doc/tgafilter/LICENSE (README.md, docs/*.md and the API reference:
#                                  cmake/Docs.cmake, component docs)
#
# <libdir> is the standard library folder of the prefix (GNUInstallDirs:
# CMAKE_INSTALL_LIBDIR, "lib" unless the configure says otherwise). The kernel
# installed is the release one; the test kernel and its header (oravik_test.h)
# are not installed.
include(CMakePackageConfigHelpers)

set(TGAFILTER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tgafilter)
if(WIN32)
  # Windows finds DLLs beside the executable that loads them.
  set(TGAFILTER_MODULE_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(TGAFILTER_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/tgafilter)
endif()

# The module finds the kernel library one folder up once installed.
file(RELATIVE_PATH _tgafilter_module_to_lib
  ${CMAKE_INSTALL_PREFIX}/${TGAFILTER_MODULE_DIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
if(NOT WIN32)
  set_target_properties(tgafilter PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/${_tgafilter_module_to_lib}")
endif()

# tgafilter::kernel_headers is the same target, made by tgafilterConfig.cmake.
set_target_properties(tga_headers PROPERTIES EXPORT_NAME headers)
set(_tgafilter_installed tga_headers oravik)
if(TARGET tgahost)
  set_target_properties(tgahost PROPERTIES EXPORT_NAME tgahost)
  list(APPEND _tgafilter_installed tgahost)
endif()

install(TARGETS ${_tgafilter_installed} EXPORT tgafilterTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tgafilter LIBRARY DESTINATION ${TGAFILTER_MODULE_DIR} RUNTIME DESTINATION ${TGAFILTER_MODULE_DIR})
# Every public header in include/tgafilter/ but the host library's, which is
# installed with that library.
install(FILES
  ${PROJECT_SOURCE_DIR}/include/tgafilter/tga_records.h
  ${PROJECT_SOURCE_DIR}/include/tgafilter/tga_filter.h
  ${PROJECT_SOURCE_DIR}/include/tgafilter/kernel_services.h
  ${PROJECT_SOURCE_DIR}/include/tgafilter/oravik.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tgafilter)
if(TARGET tgahost)
  install(FILES ${PROJECT_SOURCE_DIR}/include/tgafilter/tgahost.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tgafilter)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARGET tgatool)
  install(TARGETS tgatool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT tgafilterTargets NAMESPACE tgafilter:: DESTINATION ${TGAFILTER_CMAKE_DIR})
get_target_property(_tgafilter_module_name tgafilter OUTPUT_NAME)
set(TGAFILTER_MODULE_FILE ${_tgafilter_module_name}${CMAKE_SHARED_MODULE_SUFFIX})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tgafilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/tgafilterConfig.cmake
  INSTALL_DESTINATION ${TGAFILTER_CMAKE_DIR}
  PATH_VARS TGAFILTER_MODULE_DIR CMAKE_INSTALL_INCLUDEDIR)
# 0.x releases promise nothing across minor versions.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/tgafilterConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/tgafilterConfig.cmake
  ${PROJECT_BINARY_DIR}/package/tgafilterConfigVersion.cmake
  DESTINATION ${TGAFILTER_CMAKE_DIR})

# pkg-config: paths relative to the .pc file, so that the install can move.
set(_tgafilter_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH _tgafilter_pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${_tgafilter_pc_dir} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" _tgafilter_pc_to_prefix "${_tgafilter_pc_to_prefix}")
set(TGAFILTER_PC_PREFIX "\${pcfiledir}/${_tgafilter_pc_to_prefix}")
# liboravik.so on POSIX; MinGW links Oravik.dll through libOravik.dll.a.
get_target_property(TGAFILTER_PC_LIBRARY oravik OUTPUT_NAME)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tgafilter.pc.in ${PROJECT_BINARY_DIR}/package/tgafilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/tgafilter.pc DESTINATION ${_tgafilter_pc_dir})
# tgahost.pc: the host library, on top of tgafilter.pc (headers and kernel library).
if(TARGET tgahost)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tgahost.pc.in ${PROJECT_BINARY_DIR}/package/tgahost.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/tgahost.pc DESTINATION ${_tgafilter_pc_dir})
endif()
