# SPDX-License-Identifier: MIT
# The `docs` target: the API reference of include/tgafilter/*.h, its main
# page (docs/mainpage.dox) and the examples, made by Doxygen from docs/Doxyfile
# into <build>/docs/api/html, every warning an error. Not part of the default
# build; `make docs` builds it.
#
# Installed (component docs) into <prefix>/share/doc/tgafilter/: README.md and
# the docs pages always, the reference as api/ when it was built before the
# install (`cmake --install BUILD --component docs` after `make docs` puts in
# just these).
find_program(TGA_DOXYGEN doxygen)
set(_tga_docs_out ${PROJECT_BINARY_DIR}/docs/api)
if(TGA_DOXYGEN)
  file(GLOB _tga_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/tgafilter/*.h)
  file(GLOB _tga_examples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.c)
  add_custom_command(OUTPUT ${_tga_docs_out}/html/index.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_tga_docs_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_tga_docs_out}
    COMMAND ${CMAKE_COMMAND} -E env TGA_SOURCE_DIR=${PROJECT_SOURCE_DIR} TGA_DOCS_OUT=${_tga_docs_out}
            TGA_VERSION=${PROJECT_VERSION} ${TGA_DOXYGEN} ${PROJECT_SOURCE_DIR}/docs/Doxyfile
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/Doxyfile ${PROJECT_SOURCE_DIR}/docs/mainpage.dox ${_tga_public_headers}
            ${_tga_examples}
    COMMENT "API reference: ${_tga_docs_out}/html/index.html"
    VERBATIM)
  add_custom_target(docs DEPENDS ${_tga_docs_out}/html/index.html)
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "the API reference needs Doxygen: scripts/install-deps.sh docs"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
file(GLOB _tga_docs_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${_tga_docs_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT docs)
install(DIRECTORY ${_tga_docs_out}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/api COMPONENT docs OPTIONAL)
install(CODE "if(NOT EXISTS \"${_tga_docs_out}/html/index.html\")
  message(STATUS \"The API reference was not built (make docs), so it is not installed\")
endif()" COMPONENT docs)
unset(_tga_docs_out)
unset(_tga_docs_pages)
