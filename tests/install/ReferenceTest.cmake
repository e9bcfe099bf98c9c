# SPDX-License-Identifier: MIT
# Run by CTest as a script; see CMakeLists.txt in this folder. The docs
# component of the install: README.md and every docs page in
# share/doc/tgafilter/, and the API reference (made by `make docs` before the
# install) in share/doc/tgafilter/api/, whose front page names and links each
# public header and each example, with its search box.
#
# cmake -DBUILD_DIR=dir -DWORK_DIR=dir -DSOURCE_DIR=dir -DDOCDIR=share/doc/tgafilter -P ReferenceTest.cmake
cmake_minimum_required(VERSION 3.25)

set(html ${BUILD_DIR}/docs/api/html)
file(GLOB headers ${SOURCE_DIR}/include/tgafilter/*.h)
file(GLOB examples ${SOURCE_DIR}/examples/*.c)
# Doxygen runs only in `make docs`: here the reference is what that made.
if(NOT EXISTS ${html}/index.html)
  message(STATUS "reference skipped: the API reference is not built (make docs, then run this test again)")
  return()
endif()
foreach(input IN LISTS headers examples ITEMS ${SOURCE_DIR}/docs/mainpage.dox)
  if(${input} IS_NEWER_THAN ${html}/index.html)
    message(STATUS "reference skipped: the API reference is older than ${input} (make docs, then run this test again)")
    return()
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component docs
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install --component docs failed (${status}):\n${output}")
endif()

set(problems "")
set(doc ${prefix}/${DOCDIR})
file(GLOB pages RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/docs/*.md)
foreach(page IN ITEMS README.md LISTS pages)
  if(NOT EXISTS ${doc}/${page})
    string(APPEND problems "\n  no ${DOCDIR}/${page}")
  endif()
endforeach()
set(index ${doc}/api/index.html)
if(NOT EXISTS ${index})
  string(APPEND problems "\n  no ${DOCDIR}/api/index.html")
else()
  file(READ ${index} front)
  # Each header and example by name, as a link to its own page that was installed too.
  foreach(file IN LISTS headers examples)
    get_filename_component(name ${file} NAME)
    string(REPLACE "." "\\." pattern "${name}")
    if(NOT front MATCHES "<a [^>]*href=\"([^\"#]+)[^\"]*\"[^>]*>${pattern}</a>")
      string(APPEND problems "\n  ${DOCDIR}/api/index.html does not link ${name}")
    elseif(NOT EXISTS ${doc}/api/${CMAKE_MATCH_1})
      string(APPEND problems "\n  ${DOCDIR}/api/index.html links ${name} to ${CMAKE_MATCH_1}, which is not installed")
    endif()
  endforeach()
  if(NOT front MATCHES "new SearchBox\\(" OR NOT EXISTS ${doc}/api/search/search.js)
    string(APPEND problems "\n  ${DOCDIR}/api has no search box (search/search.js and the box on the front page)")
  endif()
endif()
if(problems)
  message(FATAL_ERROR "the installed documentation is not as it should be:${problems}")
endif()
list(LENGTH headers header_count)
list(LENGTH pages page_count)
message(STATUS "installed: README.md, ${page_count} docs pages, the API reference linking ${header_count} headers")
