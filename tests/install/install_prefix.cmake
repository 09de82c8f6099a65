# cmake -DBUILD_DIR=<build> -DPREFIX=<folder> -P install_prefix.cmake
cmake_minimum_required(VERSION 3.25)
# Installs the build into an empty prefix, as a packager would.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
# Only the library's own folder goes below include/.
file(GLOB entries RELATIVE ${PREFIX}/include ${PREFIX}/include/*)
if(NOT entries STREQUAL "LqsPackage2")
  message(FATAL_ERROR "include/ holds ${entries}, not only LqsPackage2")
endif()
# Installed headers find each other through <LqsPackage2/...> alone; a quoted
# include would name a path of the source tree.
file(GLOB headers ${PREFIX}/include/LqsPackage2/*.h)
foreach(header IN LISTS headers)
  file(STRINGS ${header} quoted REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  if(quoted)
    message(FATAL_ERROR "${header} includes by a source path: ${quoted}")
  endif()
endforeach()
