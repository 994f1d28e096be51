# One place for warning and sanitizer flags.
add_library(zandrel_warnings INTERFACE)
target_compile_options(zandrel_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
if(ZANDREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
# GCC 12 reports -Wrestrict inside libstdc++ for string concatenation once -O3 inlines it (GCC
# bug 105329), in code that has no overlap; a Release build would fail on it alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zandrel_warnings INTERFACE -Wno-restrict)
endif()
