# The headers a host includes. They sit beside their sources and include each
# other by their path in this tree; installed, they live side by side under
# include/LqsPackage2/ and a host writes #include <LqsPackage2/Package.h>. The
# build stages them there with their includes rewritten, and refuses a public
# header that includes one not listed here, so no internal header is needed
# (or installed) to compile a host.
set(LQS_PUBLIC_HEADERS
  platform/automation/AutomationError.h
  platform/automation/Conversions.h
  platform/automation/Enumerator.h
  platform/automation/Export.h
  platform/automation/KeyOrIndex.h
  platform/automation/KeyedCollection.h
  platform/automation/Text.h
  platform/filesystem/FileSystem.h
  platform/filesystem/PathMapping.h
  platform/prompt/Prompt.h
  platform/progress/Progress.h
  src/external/ArchiveComponent.h
  src/external/LqsDb.h
  src/external/LqsXml.h
  src/support/Enumerations.h
  src/support/PackageErrors.h
  src/support/modGeneral.h
  src/files/FileRecords.h
  src/files/IFile.h
  src/files/Files.h
  src/files/RealFile.h
  src/files/RealFiles.h
  src/files/SharedText.h
  src/files/clsDescriptor.h
  src/containers/clsNetworkMapping.h
  src/containers/clsNetworkMappings.h
  src/containers/PackageContainer.h
  src/containers/PackageContainers.h
  src/package/Package.h
  lqsdb/Workspace.h)

set(LQS_STAGED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set(lqs_stage_dir ${LQS_STAGED_INCLUDE_DIR}/LqsPackage2)
set(lqs_staged)
set(lqs_sources)
foreach(header IN LISTS LQS_PUBLIC_HEADERS)
  get_filename_component(name ${header} NAME)
  list(APPEND lqs_staged ${lqs_stage_dir}/${name})
  list(APPEND lqs_sources ${PROJECT_SOURCE_DIR}/${header})
endforeach()
list(APPEND lqs_staged ${lqs_stage_dir}/LqsPackage2.h)

# The list goes to the script in a file: a command line would split it.
string(REPLACE ";" "\n" lqs_header_lines "${LQS_PUBLIC_HEADERS}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/lqs_public_headers.txt CONTENT "${lqs_header_lines}\n")
add_custom_command(
  OUTPUT ${lqs_staged}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DHEADER_LIST=${PROJECT_BINARY_DIR}/lqs_public_headers.txt -DSTAGE_DIR=${lqs_stage_dir}
          -P ${PROJECT_SOURCE_DIR}/cmake/LqsStageHeaders.cmake
  DEPENDS ${lqs_sources} ${PROJECT_BINARY_DIR}/lqs_public_headers.txt
          ${PROJECT_SOURCE_DIR}/cmake/LqsStageHeaders.cmake
  COMMENT "Staging the public headers under include/LqsPackage2"
  VERBATIM)
add_custom_target(lqs_public_headers ALL DEPENDS ${lqs_staged})

# <LqsPackage2/Version.h>, from the project's version.
configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.h.in ${lqs_stage_dir}/Version.h @ONLY)
