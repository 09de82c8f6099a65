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

# Installation: the library, the layers it links, the project database, their
# headers and a CMake package, so that a host finds it with
#   find_package(LqsPackage2 CONFIG REQUIRED)
#   target_link_libraries(host PRIVATE LqsPackage2::LqsPackage2 LqsPackage2::LqsDb)
include(CMakePackageConfigHelpers)
set(lqs_installed LqsPackage2)
foreach(dep lqs_automation lqs_filesystem lqs_prompt lqs_xml lqs_archive lqs_guard lqs_filetypes LqsDb)
  if(TARGET ${dep})
    list(APPEND lqs_installed ${dep})
  endif()
endforeach()
if(TARGET LqsDb)
  add_library(LqsPackage2::LqsDb ALIAS LqsDb)
endif()
install(TARGETS ${lqs_installed} EXPORT LqsPackage2Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/LqsPackage2)
foreach(dir platform src lqsdb)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/LqsPackage2
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(EXPORT LqsPackage2Targets NAMESPACE LqsPackage2::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/LqsPackage2)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LqsPackage2Config.cmake.in
  ${PROJECT_BINARY_DIR}/LqsPackage2Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/LqsPackage2)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LqsPackage2ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LqsPackage2Config.cmake
              ${PROJECT_BINARY_DIR}/LqsPackage2ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/LqsPackage2)
