# The library as the project's own programs and tests see it: every layer,
# internals included, with the top of the tree as their include folder.
get_property(lqs_layer_targets GLOBAL PROPERTY LQS_LAYER_TARGETS)
add_library(LqsPackage2 INTERFACE)
target_include_directories(LqsPackage2 INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(LqsPackage2 INTERFACE ${lqs_layer_targets})

include(cmake/LqsPublicHeaders.cmake)

# What a host links: one library of every layer and the project database,
# shared (libLqsPackage2.so.<major>, only the public API visible) or static as
# BUILD_SHARED_LIBS says, with the headers staged under include/LqsPackage2/.
set(lqs_dist_objects)
foreach(layer IN LISTS lqs_layer_targets)
  get_target_property(type ${layer} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    list(APPEND lqs_dist_objects $<TARGET_OBJECTS:${layer}>)
  endif()
endforeach()
add_library(lqs_library ${lqs_dist_objects})
add_library(LqsPackage2::LqsPackage2 ALIAS lqs_library)
# Hosts that named the project database on its own still link the one library.
add_library(LqsPackage2::LqsDb ALIAS lqs_library)
add_dependencies(lqs_library lqs_public_headers)
get_target_property(lqs_library_type lqs_library TYPE)
set_target_properties(lqs_library PROPERTIES
  OUTPUT_NAME LqsPackage2
  EXPORT_NAME LqsPackage2
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
target_compile_features(lqs_library INTERFACE cxx_std_20)
target_include_directories(lqs_library INTERFACE
  $<BUILD_INTERFACE:${LQS_STAGED_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The objects bring no usage requirements of their own: the libraries below
# are what the layers link. A shared library keeps them to itself; a static
# one hands them on to the host's link.
target_link_libraries(lqs_library PRIVATE LibXml2::LibXml2 SQLite::SQLite3 PkgConfig::LIBZIP PkgConfig::LIBDEFLATE
                      PkgConfig::UTF8PROC ZLIB::ZLIB OpenSSL::Crypto PostgreSQL::PostgreSQL Threads::Threads)
if(lqs_library_type STREQUAL "SHARED_LIBRARY")
  # A host's link fails, rather than the library's load, when a symbol is missing.
  target_link_options(lqs_library PRIVATE LINKER:--no-undefined LINKER:--as-needed)
  set(lqs_export_set LqsPackage2SharedTargets)
else()
  set(lqs_export_set LqsPackage2StaticTargets)
endif()

# Installation: the library, its headers, a pkg-config file and a CMake
# package, so that a host finds it with either of
#   find_package(LqsPackage2 5.5 CONFIG REQUIRED)
#   target_link_libraries(host PRIVATE LqsPackage2::LqsPackage2)
#   c++ -std=c++20 host.cpp $(pkg-config --cflags --libs lqspackage2)
# A shared and a static build may be installed into the same prefix; each
# brings its own export set and the package picks one (see the config file).
include(CMakePackageConfigHelpers)
set(lqs_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/LqsPackage2)
install(TARGETS lqs_library EXPORT ${lqs_export_set}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${LQS_STAGED_INCLUDE_DIR}/LqsPackage2 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ${lqs_export_set} NAMESPACE LqsPackage2:: DESTINATION ${lqs_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LqsPackage2Config.cmake.in
  ${PROJECT_BINARY_DIR}/LqsPackage2Config.cmake
  INSTALL_DESTINATION ${lqs_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LqsPackage2ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LqsPackage2Config.cmake
              ${PROJECT_BINARY_DIR}/LqsPackage2ConfigVersion.cmake
        DESTINATION ${lqs_cmake_dir})

# The pkg-config file names the prefix it is installed under, which is known
# only when installing (cmake --install --prefix).
set(LQS_PC_PREFIX "@LQS_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/lqspackage2.pc.in ${PROJECT_BINARY_DIR}/lqspackage2.pc.in
               @ONLY)
install(CODE "
  set(LQS_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/lqspackage2.pc.in\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/lqspackage2.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/lqspackage2.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
