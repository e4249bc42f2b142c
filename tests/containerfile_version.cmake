# SPDX-License-Identifier: Apache-2.0
# cmake -DCONTAINERFILE=path -DVERSION=x.y -P containerfile_version.cmake
# The image's version label defaults to CMake's project version (the image
# build also refuses a HANDLER_VERSION that differs): a version bump in
# CMakeLists.txt must bump the Containerfile's defaults with it.
file(STRINGS ${CONTAINERFILE} defaults REGEX "^ARG HANDLER_VERSION=")
list(LENGTH defaults count)
if(count EQUAL 0)
  message(FATAL_ERROR "no ARG HANDLER_VERSION= in ${CONTAINERFILE}")
endif()
foreach(line IN LISTS defaults)
  if(NOT line STREQUAL "ARG HANDLER_VERSION=${VERSION}")
    message(FATAL_ERROR "${CONTAINERFILE}: '${line}', but CMake's version is ${VERSION}")
  endif()
endforeach()
