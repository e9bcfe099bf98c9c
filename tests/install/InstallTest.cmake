# Run by CTest as a script; see CMakeLists.txt in this folder.
function(step what)
  execute_process(${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

# Cross build: TOOLCHAIN names the toolchain file, EMULATOR (its items joined
# with |) runs the consumer and the tool, EXE_SUFFIX ends their names.
string(REPLACE "|" ";" run "${EMULATOR}")

set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

step("cmake --install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(toolchain "")
set(link_flags "${FLAGS}")
if(TOOLCHAIN)
  string(APPEND link_flags " -static")  # no C++ runtime DLLs to ship beside the consumer
  # The toolchain confines package searches to the target's root: name the package's folder.
  file(GLOB_RECURSE config_files ${prefix}/*/tgafilterConfig.cmake)
  list(GET config_files 0 config_file)
  get_filename_component(config_dir ${config_file} DIRECTORY)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -Dtgafilter_DIR=${config_dir})
endif()
step("configuring the consumer" COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${consumer} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${toolchain}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
  "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}")
step("building the consumer" COMMAND ${CMAKE_COMMAND} --build ${consumer})
if(TOOLCHAIN)
  # Windows finds the DLLs a program imports beside it: ship the kernel library with it.
  file(COPY ${prefix}/bin/Oravik.dll DESTINATION ${consumer})
endif()
step("running the consumer" COMMAND ${run} ${consumer}/consumer${EXE_SUFFIX} ${WORK_DIR}/consumer.tga)
message(STATUS "${step_output}")

# The pkg-config consumer is a POSIX program built with the build machine's tools.
if(PKG_CONFIG AND NOT TOOLCHAIN)
  set(ENV{PKG_CONFIG_PATH} "")
  file(GLOB_RECURSE pc_files ${prefix}/*/tgafilter.pc)
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  step("pkg-config" COMMAND ${PKG_CONFIG} --cflags --libs tgafilter)
  string(STRIP "${step_output}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(extra_flags UNIX_COMMAND "${FLAGS}")
  step("pkg-config --variable=module" COMMAND ${PKG_CONFIG} --variable=module tgafilter)
  string(STRIP "${step_output}" pc_module)
  if(NOT EXISTS "${pc_module}")
    message(FATAL_ERROR "pkg-config names the module ${pc_module}, which is not there")
  endif()
  get_filename_component(kernel_dir "${pc_file}/../.." ABSOLUTE)
  step("building with pkg-config" COMMAND ${C_COMPILER} ${extra_flags} ${CONSUMER_SOURCE}/pkgconfig_consumer.c
    ${pc_flags} -Wl,-rpath,${kernel_dir} ${CMAKE_DL_LIBS} -ldl -o ${WORK_DIR}/pkgconfig_consumer)
  step("running the pkg-config consumer" COMMAND ${WORK_DIR}/pkgconfig_consumer ${pc_module})
endif()

# The installed tool finds the installed module without being told where it is.
step("installed tgatool" COMMAND ${run} ${prefix}/bin/tgatool${EXE_SUFFIX} info ${SAMPLE})
message(STATUS "${step_output}")
