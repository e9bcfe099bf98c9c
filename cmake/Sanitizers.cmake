# SPDX-License-Identifier: MIT
# TGA_SANITIZE (e.g. "address;undefined" or "thread") instruments the whole
# build; findings stop the program instead of only printing.
if(TGA_SANITIZE)
  list(JOIN TGA_SANITIZE "," _tga_sanitizers)
  add_compile_options(-fsanitize=${_tga_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_tga_sanitizers})
endif()
