# Warning flags shared by every target of the project. (-Wnull-dereference
# is left out: with optimisation GCC 12 reports it inside libstdc++ itself.)
add_library(lqs_warnings INTERFACE)
target_compile_options(lqs_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# GCC 12 reports false -Wrestrict overlaps for ordinary std::string
# concatenation once it inlines at -O3 (a known compiler fault, fixed in 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(lqs_warnings INTERFACE -Wno-restrict)
endif()
if(LQS_WERROR)
  target_compile_options(lqs_warnings INTERFACE -Werror)
endif()
if(LQS_SANITIZE)
  # GCC 12's flow analysis reports false "maybe uninitialized" warnings in
  # libstdc++ once AddressSanitizer instruments the code.
  target_compile_options(lqs_warnings INTERFACE -Wno-maybe-uninitialized)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
