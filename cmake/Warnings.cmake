# SPDX-License-Identifier: MIT
# tga_warnings(target [STRICT]): warnings for our own code; errors with TGA_WERROR.
# STRICT adds the conversion checks used for the module and the kernel library.
function(tga_warnings target)
  cmake_parse_arguments(arg "STRICT" "" "" ${ARGN})
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${TGA_WERROR}>:/WX>)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    $<$<BOOL:${TGA_WERROR}>:-Werror>)
  if(arg_STRICT)
    target_compile_options(${target} PRIVATE -Wconversion -Wsign-compare -Wcast-qual
      $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor>)
  endif()
endfunction()
