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

# Every include names its file from the top of the tree:
#   #include "platform/automation/AutomationError.h"
#   #include "src/external/LqsDb.h"

# lqs_layer(<target> <sources...>): a static library for one platform layer
# or component, with the project's warnings.
function(lqs_layer target)
  add_library(${target} STATIC ${ARGN})
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:lqs_warnings>)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/LqsPackage2>)
endfunction()

# lqs_src_layer(<target> <sources...>): one layer of the library proper
# (src/...). The layers of src/ call each other both ways (a package owns
# containers, a container's files reach back to their package), so each is an
# object library and LqsPackage2 links them into one.
function(lqs_src_layer target)
  add_library(${target} OBJECT ${ARGN})
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:lqs_warnings>)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  set_property(GLOBAL APPEND PROPERTY LQS_SRC_LAYERS ${target})
endfunction()
