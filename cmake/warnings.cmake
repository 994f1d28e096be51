# One place for warning and sanitizer flags.
add_library(zandrel_warnings INTERFACE)
target_compile_options(zandrel_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
if(ZANDREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
