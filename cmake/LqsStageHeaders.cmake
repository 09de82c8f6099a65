# cmake -DSOURCE_DIR=<tree> -DHEADER_LIST=<file> -DSTAGE_DIR=<folder> -P LqsStageHeaders.cmake
#
# Copies each public header listed in HEADER_LIST (one path a line, relative
# to SOURCE_DIR) into STAGE_DIR under its own name, with every include of a
# header of this tree rewritten to <LqsPackage2/Name.h>, and writes
# LqsPackage2.h, which includes them all. Fails, naming both, when a public
# header includes a header of this tree that is not public, or a header of a
# library that a host would then need as well.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${HEADER_LIST} headers)
set(public_names)
foreach(header IN LISTS headers)
  get_filename_component(name ${header} NAME)
  if(name IN_LIST public_names)
    message(FATAL_ERROR "two public headers are named ${name}; installed side by side, one would hide the other")
  endif()
  list(APPEND public_names ${name})
endforeach()

file(MAKE_DIRECTORY ${STAGE_DIR})
set(umbrella "#pragma once\n// Every public header of the LqsPackage2 library.\n\n")
foreach(header IN LISTS headers)
  get_filename_component(name ${header} NAME)
  file(READ ${SOURCE_DIR}/${header} text)
  string(REGEX MATCHALL "#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]" includes "${text}")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]" "\\1" included "${line}")
    if(line MATCHES "\"")
      list(FIND headers ${included} at)
      if(at EQUAL -1)
        message(FATAL_ERROR "public header ${header} includes ${included}, which is not public")
      endif()
      get_filename_component(included_name ${included} NAME)
      string(REPLACE "${line}" "#include <LqsPackage2/${included_name}>" text "${text}")
    elseif(included MATCHES "^(libxml/|sqlite3|zip\\.h|zlib|openssl/|utf8proc)")
      message(FATAL_ERROR "public header ${header} includes <${included}>; hosts do not have it")
    endif()
  endforeach()
  file(WRITE ${STAGE_DIR}/${name}.new "${text}")
  file(COPY_FILE ${STAGE_DIR}/${name}.new ${STAGE_DIR}/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${STAGE_DIR}/${name}.new)
  if(NOT name STREQUAL "Export.h")
    string(APPEND umbrella "#include <LqsPackage2/${name}>\n")
  endif()
endforeach()
string(APPEND umbrella "#include <LqsPackage2/Version.h>\n")
file(WRITE ${STAGE_DIR}/LqsPackage2.h.new "${umbrella}")
file(COPY_FILE ${STAGE_DIR}/LqsPackage2.h.new ${STAGE_DIR}/LqsPackage2.h ONLY_IF_DIFFERENT)
file(REMOVE ${STAGE_DIR}/LqsPackage2.h.new)
