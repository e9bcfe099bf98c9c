# SPDX-License-Identifier: MIT
# The `docs` target: the API reference of include/tgafilter/*.h, made by
# Doxygen from docs/Doxyfile into <build>/docs/api/html, every warning an
# error. Not part of the default build; `make docs` builds it.
find_program(TGA_DOXYGEN doxygen)
set(_tga_docs_out ${PROJECT_BINARY_DIR}/docs/api)
if(TGA_DOXYGEN)
  file(GLOB _tga_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/tgafilter/*.h)
  add_custom_command(OUTPUT ${_tga_docs_out}/html/index.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_tga_docs_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_tga_docs_out}
    COMMAND ${CMAKE_COMMAND} -E env TGA_SOURCE_DIR=${PROJECT_SOURCE_DIR} TGA_DOCS_OUT=${_tga_docs_out}
            TGA_VERSION=${PROJECT_VERSION} ${TGA_DOXYGEN} ${PROJECT_SOURCE_DIR}/docs/Doxyfile
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/Doxyfile ${_tga_public_headers}
    COMMENT "API reference: ${_tga_docs_out}/html/index.html"
    VERBATIM)
  add_custom_target(docs DEPENDS ${_tga_docs_out}/html/index.html)
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "the API reference needs Doxygen: scripts/install-deps.sh docs"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
unset(_tga_docs_out)
