# SPDX-License-Identifier: Apache-2.0
# cmake -DRECORD=handler.spdx.json -DNINJA=ninja -DBUILD=dir -P link_depends_check.cmake
# Each archive the build record says is linked is an input of the handler's
# link in the build graph, so that an upgraded package (a new libc.a) links
# the handler again and so writes the record again; without that the build
# says "no work to do" and the record names the old version.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NINJA} -C ${BUILD} -t query handler OUTPUT_VARIABLE query
                COMMAND_ERROR_IS_FATAL ANY)
# "handler:", "  input: RULE", its inputs a line each ("| " before an
# implicit one), then "  outputs:".
string(REGEX REPLACE "\n  outputs:.*" "" query "${query}")
string(REGEX MATCHALL "\n    (\\| )?[^\n]+" lines "${query}")
set(inputs "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n    (\\| )?" "" line "${line}")
  list(APPEND inputs "${line}")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/record_parts.cmake)
file(READ "${RECORD}" record)
record_linked_files("${record}" files)
if(NOT files)
  message(FATAL_ERROR "${RECORD} names no linked part")
endif()
set(real_inputs "")
foreach(input IN LISTS inputs)
  if(IS_ABSOLUTE "${input}" AND EXISTS "${input}")
    file(REAL_PATH "${input}" input)
    list(APPEND real_inputs "${input}")
  endif()
endforeach()
foreach(file IN LISTS files)
  if(NOT file IN_LIST real_inputs)
    message(FATAL_ERROR "${file}, which the record says is linked, is not an input of the "
                        "handler's link:\n${query}")
  endif()
endforeach()
