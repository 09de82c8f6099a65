# The library proper: every layer of src/ linked into one target, over the
# platform layers and the components it drives.
get_property(lqs_src_layers GLOBAL PROPERTY LQS_SRC_LAYERS)
set(lqs_objects)
foreach(layer IN LISTS lqs_src_layers)
  list(APPEND lqs_objects $<TARGET_OBJECTS:${layer}>)
endforeach()
add_library(LqsPackage2 STATIC ${lqs_objects})
add_library(LqsPackage2::LqsPackage2 ALIAS LqsPackage2)
target_include_directories(LqsPackage2 PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/LqsPackage2>)
foreach(dep lqs_automation lqs_filesystem lqs_prompt lqs_xml lqs_archive lqs_guard lqs_filetypes)
  if(TARGET ${dep})
    target_link_libraries(LqsPackage2 PUBLIC ${dep})
    foreach(layer IN LISTS lqs_src_layers)
      target_link_libraries(${layer} PUBLIC ${dep})
    endforeach()
  endif()
endforeach()
