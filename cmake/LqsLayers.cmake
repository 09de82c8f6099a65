# The layers, and the build that keeps them.
#
# What each layer may include stands in one table, the layer check's
# (tests/layers/check_layers.py); the build reads it from there. Every include
# is written from the top of the tree ("platform/automation/Text.h"), so a
# layer's files are compiled against a tree of their own in the build folder,
# holding links to the folders of that layer and of the layers it may include
# and to nothing else: an include that crosses the layers finds no file and
# fails to compile. The programs beside the library (tools, tests, benchmarks,
# fuzz targets) include from the top of the tree itself.
#
# Each layer is a static library that links the layers its row names; the
# component interfaces (src/external) are headers only, and whoever links them
# links their implementations, which are the layers outside src/ that may
# include them. The installed library is still one library of every layer's
# objects (cmake/LqsLibrary.cmake).

set(lqs_layer_table ${PROJECT_SOURCE_DIR}/tests/layers/check_layers.py)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
execute_process(COMMAND ${Python3_EXECUTABLE} ${lqs_layer_table} ${PROJECT_SOURCE_DIR} --table
                OUTPUT_VARIABLE lqs_table_text RESULT_VARIABLE lqs_table_result)
if(NOT lqs_table_result EQUAL 0)
  message(FATAL_ERROR "${lqs_layer_table} did not print the table of the layers")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lqs_layer_table})

# LQS_LAYERS: every layer, top down; LQS_LAYER_MAY_INCLUDE_<id>: the layers
# below it that its files may include (<id> is the layer's path made a C name).
set(LQS_LAYERS)
string(REPLACE "\n" ";" lqs_table_lines "${lqs_table_text}")
foreach(line IN LISTS lqs_table_lines)
  if(NOT line MATCHES "^([a-z/]+): (.*)$")
    continue()
  endif()
  set(layer ${CMAKE_MATCH_1})
  set(below ${CMAKE_MATCH_2})
  if(below MATCHES "^\\(")
    set(below "")  # "(the standard library)"
  endif()
  string(REPLACE ", " ";" below "${below}")
  string(MAKE_C_IDENTIFIER ${layer} id)
  list(APPEND LQS_LAYERS ${layer})
  set(LQS_LAYER_MAY_INCLUDE_${id} ${below})
endforeach()
if(NOT LQS_LAYERS)
  message(FATAL_ERROR "${lqs_layer_table} printed no layers")
endif()

# Includes the layer check lets through, as <file>:<header>. The build lets
# that one file, and no other, reach that one header, and whoever links the
# file's layer links the header's layer after it.
#
# The list is empty: every include keeps the layers. An entry is a debt to
# pay back, not a way round the table.
set(LQS_LAYER_EXCEPTIONS "")

# lqs_layer_tree(<folder> <layer>...): <folder> made to hold a link to each
# layer's folder under the layer's own path, and nothing else.
function(lqs_layer_tree folder)
  file(REMOVE_RECURSE ${folder})  # removes the links, never what they point to
  foreach(layer IN LISTS ARGN)
    get_filename_component(parent ${folder}/${layer} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${folder}/${layer} SYMBOLIC)
  endforeach()
endfunction()

# lqs_layer(<target> [<sources...>]): the layer in the current folder, as a
# static library of its sources, or, with none, as headers only. Its files see
# only the tree of the layers its row names; its headers are compiled once
# together in that tree as well, so that a header that only a layer above
# includes keeps the rules too.
function(lqs_layer target)
  file(RELATIVE_PATH layer ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT layer IN_LIST LQS_LAYERS)
    message(FATAL_ERROR "${layer} is no layer of the table in ${lqs_layer_table}")
  endif()
  string(MAKE_C_IDENTIFIER ${layer} id)
  set(build ${PROJECT_BINARY_DIR}/layers/${layer})
  lqs_layer_tree(${build}/include ${layer} ${LQS_LAYER_MAY_INCLUDE_${id}})

  if(ARGN)
    add_library(${target} STATIC ${ARGN})
    target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:lqs_warnings>)
    target_include_directories(${target} PRIVATE ${build}/include)
  else()
    add_library(${target} INTERFACE)
  endif()
  set_property(GLOBAL APPEND PROPERTY LQS_LAYER_TARGETS ${target})
  set_property(GLOBAL PROPERTY LQS_LAYER_TARGET_${id} ${target})

  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(headers)
    set(text "// Every header of ${layer}, compiled in the layer's own tree.\n")
    foreach(header IN LISTS headers)
      string(APPEND text "#include \"${header}\"\n")
    endforeach()
    file(CONFIGURE OUTPUT ${build}/headers.cpp CONTENT "${text}")
    add_library(${target}_headers OBJECT ${build}/headers.cpp)
    target_link_libraries(${target}_headers PRIVATE ${target} $<BUILD_INTERFACE:lqs_warnings>)
    target_include_directories(${target}_headers PRIVATE ${build}/include)
  endif()

  set(n 0)
  foreach(exception IN LISTS LQS_LAYER_EXCEPTIONS)
    string(REPLACE ":" ";" exception ${exception})
    list(GET exception 0 file)
    list(GET exception 1 header)
    if(file MATCHES "^${layer}/[^/]+$")
      math(EXPR n "${n} + 1")
      set(folder ${build}/exception-${n})
      file(REMOVE_RECURSE ${folder})
      get_filename_component(parent ${folder}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${folder}/${header} SYMBOLIC)
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
                   APPEND PROPERTY INCLUDE_DIRECTORIES ${folder})
    endif()
  endforeach()
endfunction()

# lqs_link_layers(): once every layer is there, each links the layers its row
# names. The component interfaces also bring the components that implement
# them, link only; a component itself does not link the interface it
# implements.
function(lqs_link_layers)
  set(implementations)
  foreach(layer IN LISTS LQS_LAYERS)
    string(MAKE_C_IDENTIFIER ${layer} id)
    get_property(target GLOBAL PROPERTY LQS_LAYER_TARGET_${id})
    if(target AND NOT layer MATCHES "^src/" AND "src/external" IN_LIST LQS_LAYER_MAY_INCLUDE_${id})
      list(APPEND implementations ${target})
    endif()
  endforeach()
  foreach(layer IN LISTS LQS_LAYERS)
    string(MAKE_C_IDENTIFIER ${layer} id)
    get_property(target GLOBAL PROPERTY LQS_LAYER_TARGET_${id})
    if(NOT target)
      message(FATAL_ERROR "the layer ${layer} has no target (no lqs_layer() in ${layer}/CMakeLists.txt)")
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(scope INTERFACE)
    else()
      set(scope PUBLIC)
    endif()
    foreach(below IN LISTS LQS_LAYER_MAY_INCLUDE_${id})
      string(MAKE_C_IDENTIFIER ${below} below_id)
      get_property(below_target GLOBAL PROPERTY LQS_LAYER_TARGET_${below_id})
      if(below STREQUAL "src/external" AND target IN_LIST implementations)
        continue()
      endif()
      target_link_libraries(${target} ${scope} ${below_target})
    endforeach()
    if(layer STREQUAL "src/external")
      foreach(implementation IN LISTS implementations)
        target_link_libraries(${target} INTERFACE $<LINK_ONLY:${implementation}>)
      endforeach()
    endif()
  endforeach()
  foreach(exception IN LISTS LQS_LAYER_EXCEPTIONS)
    string(REGEX REPLACE "^(.*)/[^/]+:(.*)/[^/]+$" "\\1" file_id ${exception})
    string(REGEX REPLACE "^(.*)/[^/]+:(.*)/[^/]+$" "\\2" header_id ${exception})
    string(MAKE_C_IDENTIFIER ${file_id} file_id)
    string(MAKE_C_IDENTIFIER ${header_id} header_id)
    get_property(file_target GLOBAL PROPERTY LQS_LAYER_TARGET_${file_id})
    get_property(header_target GLOBAL PROPERTY LQS_LAYER_TARGET_${header_id})
    target_link_libraries(${file_target} INTERFACE $<LINK_ONLY:${header_target}>)
  endforeach()
endfunction()
