# SPDX-License-Identifier: Apache-2.0
# The build record: an SPDX 2.3 document naming the Debian package, and its
# version, of each part linked into the handler (C library, C++ runtime,
# compiler support library, Boost.JSON, libsodium) and of the compilers and
# linker that built it, as the LGPL's "which glibc build" asks. Written after
# every link of the handler, from dpkg-query of the build machine; where
# there is no dpkg-query or no package owns a file, it says "unknown".
# Installed beside the notices, and in the image.

# Each part: its role, the file that went in, its licence (SPDX expression).
# The compiler finds the file as the handler's link does, with the same flags
# (the arm64 toolchain file's -B among them).
separate_arguments(handler_link_flags UNIX_COMMAND
                   "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
function(handler_compiler_file out name)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${handler_link_flags} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
handler_compiler_file(libc_archive libc.a)
handler_compiler_file(libstdcxx_archive libstdc++.a)
handler_compiler_file(libgcc_archive libgcc.a)
get_target_property(boost_json_archive Boost::json LOCATION_${CMAKE_BUILD_TYPE})
if(NOT boost_json_archive)
  get_target_property(boost_json_archive Boost::json LOCATION)
endif()
set(HANDLER_BUILD_PARTS
    "glibc|${libc_archive}|LGPL-2.1-or-later|STATIC_LINK"
    "libstdc++|${libstdcxx_archive}|GPL-3.0-or-later WITH GCC-exception-3.1|STATIC_LINK"
    "libgcc|${libgcc_archive}|GPL-3.0-or-later WITH GCC-exception-3.1|STATIC_LINK"
    "Boost.JSON|${boost_json_archive}|BSL-1.0|STATIC_LINK"
    "libsodium|${SODIUM_ARCHIVE}|ISC|STATIC_LINK"
    "C compiler|${CMAKE_C_COMPILER}|NOASSERTION|BUILD_TOOL_OF"
    "C++ compiler|${CMAKE_CXX_COMPILER}|NOASSERTION|BUILD_TOOL_OF"
    "linker|${CMAKE_LINKER}|NOASSERTION|BUILD_TOOL_OF")

find_program(HANDLER_DPKG_QUERY dpkg-query)
set(HANDLER_BUILD_RECORD ${PROJECT_BINARY_DIR}/handler.spdx.json)
# Every file the static link read, as GNU ld lists it (make's syntax): the
# check of the record (scripts/record-current, the build_record_current
# test) holds the record to it. A dynamic build (the sanitizers') links the
# shared libraries instead, which the record does not describe.
set(HANDLER_LINK_INPUTS "")
if(HANDLER_STATIC AND HANDLER_LINKER_VERSION MATCHES "^GNU ld")
  set(HANDLER_LINK_INPUTS ${PROJECT_BINARY_DIR}/handler.link.d)
  target_link_options(handler PRIVATE "LINKER:--dependency-file=${HANDLER_LINK_INPUTS}")
endif()
set(inputs ${PROJECT_BINARY_DIR}/build_record_inputs.cmake)
file(CONFIGURE OUTPUT ${inputs} CONTENT [[
set(OUTPUT "@HANDLER_BUILD_RECORD@")
set(DPKG_QUERY "@HANDLER_DPKG_QUERY@")
set(PARTS "@HANDLER_BUILD_PARTS@")
set(VERSION "@PROJECT_VERSION@")
set(REVISION "@handler_revision@")
set(SOURCE_DATE "@handler_source_date@")
]] @ONLY)
add_custom_command(TARGET handler POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DINPUTS=${inputs} -P ${PROJECT_SOURCE_DIR}/cmake/write_build_record.cmake
  BYPRODUCTS ${HANDLER_BUILD_RECORD}
  VERBATIM)
install(FILES ${HANDLER_BUILD_RECORD} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A changed recipe writes the record again (with a relink, which is cheap);
# so does a changed archive of a part, as an upgraded package leaves it: the
# link takes it anew and the record names the new version.
set_property(TARGET handler APPEND PROPERTY LINK_DEPENDS ${inputs}
             ${PROJECT_SOURCE_DIR}/cmake/write_build_record.cmake)
foreach(part IN LISTS HANDLER_BUILD_PARTS)
  string(REPLACE "|" ";" part "${part}")
  list(GET part 1 file)
  list(GET part 3 relation)
  if(relation STREQUAL "STATIC_LINK" AND IS_ABSOLUTE "${file}" AND EXISTS "${file}")
    set_property(TARGET handler APPEND PROPERTY LINK_DEPENDS "${file}")
  endif()
endforeach()
