# SPDX-License-Identifier: MIT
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

# The hosts find the installed kernel library as docs/host-library.md says, not through
# a search path this shell happens to have.
unset(ENV{LD_LIBRARY_PATH})

set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

step("cmake --install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What the package holds: the public headers and nothing of the test API, the
# license, the kernel library under its conventional names, tgatool's page.
set(problems "")
file(GLOB headers RELATIVE ${prefix}/include/tgafilter ${prefix}/include/tgafilter/*)
list(SORT headers)
set(want_headers kernel_services.h oravik.h tga_filter.h tga_records.h tgahost.h)
if(NOT headers STREQUAL want_headers)
  string(APPEND problems "\n  include/tgafilter holds [${headers}], want [${want_headers}]")
endif()
file(GLOB_RECURSE test_only RELATIVE ${prefix} ${prefix}/*oravik_test*)
if(test_only)
  string(APPEND problems "\n  test-only files installed: ${test_only}")
endif()
if(NOT EXISTS ${prefix}/share/doc/tgafilter/LICENSE)
  string(APPEND problems "\n  no share/doc/tgafilter/LICENSE")
endif()
if(TOOLCHAIN)
  set(libraries bin/Oravik.dll bin/tgafilter.dll ${LIBDIR}/libOravik.dll.a bin/tgahost.dll ${LIBDIR}/libtgahost.dll.a)
else()
  set(libraries ${LIBDIR}/liboravik.so ${LIBDIR}/liboravik.so.0 ${LIBDIR}/liboravik.so.${VERSION} ${LIBDIR}/tgafilter/tgafilter.so
      ${LIBDIR}/libtgahost.so ${LIBDIR}/libtgahost.so.0 ${LIBDIR}/libtgahost.so.${VERSION}
      ${LIBDIR}/pkgconfig/tgahost.pc)
endif()
# tgatool's manual page (where help2man made it: MANDIR is set) and, but on
# Windows, its bash completion, under the name bash-completion loads it by.
if(MANDIR)
  list(APPEND libraries ${MANDIR}/man1/tgatool.1)
endif()
if(NOT TOOLCHAIN)
  list(APPEND libraries ${DATADIR}/bash-completion/completions/tgatool)
endif()
# The schema "tgatool info --help" points to.
list(APPEND libraries ${DATADIR}/tgafilter/info.schema.json)
foreach(library IN LISTS libraries)
  if(NOT EXISTS ${prefix}/${library})
    string(APPEND problems "\n  no ${library}")
  endif()
endforeach()
if(NOT TOOLCHAIN AND OBJDUMP)
  step("objdump -p liboravik.so" COMMAND ${OBJDUMP} -p ${prefix}/${LIBDIR}/liboravik.so)
  if(NOT step_output MATCHES "SONAME +liboravik\\.so\\.0\n")
    string(APPEND problems "\n  liboravik.so has no SONAME liboravik.so.0")
  endif()
  step("objdump -p libtgahost.so" COMMAND ${OBJDUMP} -p ${prefix}/${LIBDIR}/libtgahost.so)
  if(NOT step_output MATCHES "SONAME +libtgahost\\.so\\.0\n")
    string(APPEND problems "\n  libtgahost.so has no SONAME libtgahost.so.0")
  endif()
endif()
# The installed kernel is the release kernel: the services and oravik.h's
# calls, no test hook; the installed tool and module load it, from the prefix.
if(NOT TOOLCHAIN AND NM)
  include(${CMAKE_CURRENT_LIST_DIR}/../contract/KernelExports.cmake)
  tga_kernel_exports_wanted(wanted ${prefix}/include/tgafilter)
  tga_kernel_exports_found(found ${NM} ${prefix}/${LIBDIR}/liboravik.so.0)
  if(NOT found STREQUAL wanted)
    string(APPEND problems "\n  the installed liboravik.so.0 exports [${found}], want [${wanted}]")
  endif()
  tga_kernel_exports_wanted(testing ${prefix}/include/tgafilter ${TEST_HEADER})
  tga_kernel_test_calls_left(left ${NM} ${prefix}/${LIBDIR}/liboravik.so.0 "${wanted}" "${testing}")
  if(left)
    string(APPEND problems "\n  the installed liboravik.so.0 still holds the test calls [${left}]")
  endif()
  if(LDD)
    file(REAL_PATH ${prefix}/${LIBDIR}/liboravik.so.0 installed_kernel)
    set(kernel_users bin/tgatool ${LIBDIR}/tgafilter/tgafilter.so)
    if(EXISTS ${prefix}/${LIBDIR}/libtgahost.so.0)
      list(APPEND kernel_users ${LIBDIR}/libtgahost.so.0)
    endif()
    foreach(program IN LISTS kernel_users)
      tga_kernel_loaded_by(loaded ${LDD} ${prefix}/${program})
      if(NOT loaded STREQUAL installed_kernel)
        string(APPEND problems "\n  the installed ${program} loads the kernel [${loaded}], want ${installed_kernel}")
      endif()
    endforeach()
  endif()
endif()
if(problems)
  message(FATAL_ERROR "the installed package is not as it should be:${problems}")
endif()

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
  file(COPY ${prefix}/bin/Oravik.dll ${prefix}/bin/tgahost.dll DESTINATION ${consumer})
endif()
step("running the consumer" COMMAND ${run} ${consumer}/consumer${EXE_SUFFIX} ${WORK_DIR}/consumer.tga)
message(STATUS "${step_output}")
# The host library's consumer finds the installed module without being told;
# on Windows, beside the installed DLLs, as a program installed there would be.
set(tgahost_consumer ${consumer}/tgahost_consumer${EXE_SUFFIX})
if(TOOLCHAIN)
  file(COPY ${tgahost_consumer} DESTINATION ${prefix}/bin)
  set(tgahost_consumer ${prefix}/bin/tgahost_consumer${EXE_SUFFIX})
endif()
step("running the libtgahost consumer" COMMAND ${run} ${tgahost_consumer} ${SAMPLE} ${WORK_DIR}/tgahost.tga)
message(STATUS "${step_output}")

# The pkg-config consumer is a POSIX program built with the build machine's
# tools, and built and run exactly as docs/host-library.md shows it: the compiler given
# only what pkg-config says, the kernel library found through LD_LIBRARY_PATH.
if(PKG_CONFIG AND NOT TOOLCHAIN)
  file(GLOB_RECURSE pc_files ${prefix}/*/tgafilter.pc)
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  file(COPY ${CONSUMER_SOURCE}/pkgconfig_consumer.c ${CONSUMER_SOURCE}/tgahost_consumer.c DESTINATION ${WORK_DIR}/pc)
  file(WRITE ${WORK_DIR}/pc/readme.sh "set -eu
export PKG_CONFIG_PATH=${pc_dir}
unset LD_LIBRARY_PATH
cc() { ${C_COMPILER} ${FLAGS} \"$@\"; }
cc pkgconfig_consumer.c $(pkg-config --cflags --libs tgafilter) -ldl -o host
LD_LIBRARY_PATH=${prefix}/${LIBDIR} ./host \"$(pkg-config --variable=module tgafilter)\"
cc tgahost_consumer.c $(pkg-config --cflags --libs tgahost) -o tgahost_host
LD_LIBRARY_PATH=${prefix}/${LIBDIR} ./tgahost_host ${SAMPLE} ${WORK_DIR}/pc/out.tga
")
  step("the pkg-config host of docs/host-library.md" COMMAND sh -x readme.sh WORKING_DIRECTORY ${WORK_DIR}/pc)
endif()

# The examples (examples/), built and run as docs/host-library.md shows them, through
# find_package and through pkg-config. What tga_facts prints is checked
# against Pillow's reading of the sample, and tga_rle_copy's output is read
# back by Pillow: RLE-compressed, with the sample's pixels.
set(have_tgahost FALSE)
if(EXISTS ${prefix}/include/tgafilter/tgahost.h)
  set(have_tgahost TRUE)
endif()
set(examples ${WORK_DIR}/examples)
step("configuring the examples" COMMAND ${CMAKE_COMMAND} -S ${EXAMPLES_SOURCE} -B ${examples} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${toolchain}
  -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}")
step("building the examples" COMMAND ${CMAKE_COMMAND} --build ${examples})
set(examples_bin ${examples})
if(TOOLCHAIN)
  # Windows finds the DLLs and the module beside the program: run them from the prefix's bin.
  file(GLOB built ${examples}/*${EXE_SUFFIX})
  file(COPY ${built} DESTINATION ${prefix}/bin)
  set(examples_bin ${prefix}/bin)
endif()
file(READ ${examples}/module-path.txt example_module)

function(check_facts label output)
  execute_process(COMMAND ${PYTHON} -c "import sys; from PIL import Image; print('%d x %d' % Image.open(sys.argv[1]).size, Image.open(sys.argv[1]).size[1])" ${SAMPLE}
    OUTPUT_VARIABLE oracle RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Pillow cannot read ${SAMPLE}")
  endif()
  string(REGEX MATCH "^([0-9]+ x [0-9]+) ([0-9]+)" oracle "${oracle}")
  if(NOT output MATCHES "${CMAKE_MATCH_1}, " OR NOT output MATCHES "rows delivered: ${CMAKE_MATCH_2};")
    message(FATAL_ERROR "${label} printed:\n${output}\nwant ${CMAKE_MATCH_1} and ${CMAKE_MATCH_2} rows delivered, as Pillow reads ${SAMPLE}")
  endif()
  message(STATUS "${label}: ${output}")
endfunction()

function(check_rle_copy label copy)
  execute_process(COMMAND ${PYTHON} -c [=[
import sys
from PIL import Image
source, copy = Image.open(sys.argv[1]), Image.open(sys.argv[2])
if copy.info.get("compression") != "tga_rle":
    sys.exit("not RLE-compressed: %r" % copy.info)
if source.size != copy.size or list(source.convert("RGBA").getdata()) != list(copy.convert("RGBA").getdata()):
    sys.exit("other pixels than the source's")
]=] ${SAMPLE} ${copy} RESULT_VARIABLE status ERROR_VARIABLE why)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${label}: ${copy}, read by Pillow: ${why}")
  endif()
endfunction()

step("tga_facts (find_package)" COMMAND ${run} ${examples_bin}/tga_facts${EXE_SUFFIX} ${example_module} ${SAMPLE})
check_facts("tga_facts (find_package)" "${step_output}")
if(have_tgahost)
  step("tga_rle_copy (find_package)" COMMAND ${run} ${examples_bin}/tga_rle_copy${EXE_SUFFIX} ${SAMPLE} ${examples}/copy.tga)
  check_rle_copy("tga_rle_copy (find_package)" ${examples}/copy.tga)
  # The reader from memory: the size Pillow reads. The writer into memory: RLE that Pillow reads as drawn.
  step("tga_read_memory (find_package)" COMMAND ${run} ${examples_bin}/tga_read_memory${EXE_SUFFIX} ${SAMPLE})
  execute_process(COMMAND ${PYTHON} -c "import sys; from PIL import Image; print('%d x %d' % Image.open(sys.argv[1]).size)" ${SAMPLE}
    OUTPUT_VARIABLE oracle OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT step_output MATCHES "^${oracle}, ")
    message(FATAL_ERROR "tga_read_memory printed:\n${step_output}\nwant ${oracle}, as Pillow reads ${SAMPLE}")
  endif()
  step("tga_write_memory (find_package)" COMMAND ${run} ${examples_bin}/tga_write_memory${EXE_SUFFIX} ${examples}/drawn.tga)
  execute_process(COMMAND ${PYTHON} -c [=[
import sys
from PIL import Image
image = Image.open(sys.argv[1])
if image.info.get("compression") != "tga_rle":
    sys.exit("not RLE-compressed: %r" % image.info)
rgba = image.convert("RGBA")
want = {(0, 0): (0, 0, 200, 255), (16, 20): (80, 160, 200, 128), (63, 31): (240, 248, 200, 128)}
for at, pixel in want.items():
    if rgba.size != (64, 32) or rgba.getpixel(at) != pixel:
        sys.exit("%r at %r, want %r" % (rgba.getpixel(at), at, pixel))
]=] ${examples}/drawn.tga RESULT_VARIABLE status ERROR_VARIABLE why)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tga_write_memory: drawn.tga, read by Pillow: ${why}")
  endif()
else()
  message(STATUS "tga_rle_copy skipped: the installed package has no libtgahost (tgahost.h)")
endif()

if(PKG_CONFIG AND NOT TOOLCHAIN)
  file(COPY ${EXAMPLES_SOURCE}/tga_facts.c ${EXAMPLES_SOURCE}/tga_rle_copy.c DESTINATION ${WORK_DIR}/pc-examples)
  set(script "set -eu
export PKG_CONFIG_PATH=${pc_dir}
unset LD_LIBRARY_PATH
cc() { ${C_COMPILER} ${FLAGS} \"$@\"; }
cc tga_facts.c $(pkg-config --cflags --libs tgafilter) -ldl -o tga_facts
LD_LIBRARY_PATH=${prefix}/${LIBDIR} ./tga_facts \"$(pkg-config --variable=module tgafilter)\" ${SAMPLE}
")
  file(WRITE ${WORK_DIR}/pc-examples/facts.sh "${script}")
  step("tga_facts (pkg-config)" COMMAND sh -x facts.sh WORKING_DIRECTORY ${WORK_DIR}/pc-examples)
  check_facts("tga_facts (pkg-config)" "${step_output}")
  if(have_tgahost)
    file(WRITE ${WORK_DIR}/pc-examples/copy.sh "set -eu
export PKG_CONFIG_PATH=${pc_dir}
unset LD_LIBRARY_PATH
cc() { ${C_COMPILER} ${FLAGS} \"$@\"; }
cc tga_rle_copy.c $(pkg-config --cflags --libs tgahost) -o tga_rle_copy
LD_LIBRARY_PATH=${prefix}/${LIBDIR} ./tga_rle_copy ${SAMPLE} copy.tga
")
    step("tga_rle_copy (pkg-config)" COMMAND sh -x copy.sh WORKING_DIRECTORY ${WORK_DIR}/pc-examples)
    check_rle_copy("tga_rle_copy (pkg-config)" ${WORK_DIR}/pc-examples/copy.tga)
  endif()
endif()

# The installed tool finds the installed module without being told where it is.
step("installed tgatool" COMMAND ${run} ${prefix}/bin/tgatool${EXE_SUFFIX} info ${SAMPLE})
message(STATUS "${step_output}")
