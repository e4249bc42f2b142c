# SPDX-License-Identifier: Apache-2.0
# cmake -DRECORD=handler.spdx.json -DINPUTS=build_record_inputs.cmake
#       -DWRITER=write_build_record.cmake -DWORK=dir -P build_record_check.cmake
# The build record is SPDX 2.3 JSON that names the C library's package and
# the version dpkg has installed of it; without dpkg it still lists every
# part, each "unknown".
function(part_version record role out_name out_version)
  string(JSON count LENGTH "${record}" packages)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON comment ERROR_VARIABLE none GET "${record}" packages ${i} comment)
    if(comment MATCHES "^${role}: ")
      string(JSON name GET "${record}" packages ${i} name)
      string(JSON version GET "${record}" packages ${i} versionInfo)
      string(REGEX REPLACE "^${role}: " "" file "${comment}")
      set(${out_name} "${name}" PARENT_SCOPE)
      set(recorded_file "${file}" PARENT_SCOPE)
      set(${out_version} "${version}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no ${role} in the build record")
endfunction()

file(READ "${RECORD}" record)
string(JSON spdx GET "${record}" spdxVersion)
if(NOT spdx STREQUAL "SPDX-2.3")
  message(FATAL_ERROR "spdxVersion: ${spdx}")
endif()
include(${INPUTS})  # DPKG_QUERY, as the build saw it
part_version("${record}" glibc name version)
if(DPKG_QUERY)
  # The package that owns the archive the build linked, asked afresh.
  execute_process(COMMAND ${DPKG_QUERY} -S "${recorded_file}" OUTPUT_VARIABLE owner
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE ": .*" "" owner "${owner}")
  execute_process(COMMAND ${DPKG_QUERY} -W "--showformat=\${Version}" ${owner}
                  OUTPUT_VARIABLE installed COMMAND_ERROR_IS_FATAL ANY)
  if(NOT name MATCHES "^libc6-dev" OR NOT version STREQUAL installed)
    message(FATAL_ERROR "glibc recorded as ${name} ${version}; dpkg has ${installed}")
  endif()
endif()

# The same record written where dpkg-query is missing.
set(blind "${WORK}/blind_inputs.cmake")
file(READ ${INPUTS} inputs)
string(REGEX REPLACE "set\\(DPKG_QUERY [^\n]*" "set(DPKG_QUERY \"\")" inputs "${inputs}")
string(REGEX REPLACE "set\\(OUTPUT [^\n]*" "set(OUTPUT \"${WORK}/blind.spdx.json\")" inputs "${inputs}")
file(WRITE ${blind} "${inputs}")
execute_process(COMMAND ${CMAKE_COMMAND} -DINPUTS=${blind} -P ${WRITER} COMMAND_ERROR_IS_FATAL ANY)
file(READ "${WORK}/blind.spdx.json" blind_record)
part_version("${blind_record}" glibc name version)
if(NOT name STREQUAL "glibc" OR NOT version STREQUAL "unknown")
  message(FATAL_ERROR "without dpkg-query glibc is recorded as ${name} ${version}")
endif()
