# SPDX-License-Identifier: Apache-2.0
# cmake -DRECORD=handler.spdx.json [-DLINK_INPUTS=handler.link.d [-DSOURCE_TREE=dir]]
#       [-DAGAINST=candidate|installed] [-DAPT_CACHE=apt-cache]
#       [-DDPKG_QUERY=dpkg-query] -P record_current.cmake
# Holds a build record (cmake/build_record.cmake) to the archive and to the
# link it describes. It fails, naming each fault, when
# - a package the record names is not at the version the archive offers this
#   machine (apt-cache policy's candidate), or dpkg could not name it;
# - a linked part is a cross toolchain's own copy (a "-cross" package),
#   which Debian's security archive does not update;
# - the link (GNU ld's dependency file, LINK_INPUTS) read a file of such a
#   copy, of a package behind its candidate, or of no package at all;
# - a part the record says is linked is not among the files the link read.
# AGAINST=installed holds the versions to what dpkg has installed instead,
# which needs no package lists: the record is then current with this
# machine, if not with the archive.
cmake_minimum_required(VERSION 3.25)
if(NOT APT_CACHE)
  set(APT_CACHE apt-cache)
endif()
if(NOT DPKG_QUERY)
  set(DPKG_QUERY dpkg-query)
endif()
set(faults "")
function(fault)
  string(CONCAT text ${ARGN})
  list(APPEND faults "${text}")
  set(faults "${faults}" PARENT_SCOPE)
endfunction()
# What to hold to the archive: "package|version|what names it" each.
set(wanted "")

include(${CMAKE_CURRENT_LIST_DIR}/record_parts.cmake)
file(READ "${RECORD}" record)
# The parts the handler links (the rest are the tools that built it).
record_linked_files("${record}" linked_files)
json_indices(packages "${record}" packages)
foreach(i IN LISTS packages)
  string(JSON id GET "${record}" packages ${i} SPDXID)
  if(id STREQUAL "SPDXRef-handler")
    continue()
  endif()
  string(JSON name GET "${record}" packages ${i} name)
  string(JSON version GET "${record}" packages ${i} versionInfo)
  string(JSON comment GET "${record}" packages ${i} comment)
  string(REGEX REPLACE "^[^:]*: " "" file "${comment}")
  set(linked OFF)
  if(file IN_LIST linked_files)
    set(linked ON)
  endif()
  if(version STREQUAL "unknown")
    fault("${comment}: no Debian package is known for it")
    continue()
  endif()
  string(JSON purl ERROR_VARIABLE no_purl GET "${record}" packages ${i} externalRefs 0
         referenceLocator)
  set(package "${name}")
  if(purl MATCHES "[?&]arch=([a-z0-9]+)" AND NOT CMAKE_MATCH_1 STREQUAL "all")
    set(package "${name}:${CMAKE_MATCH_1}")
  endif()
  if(linked AND name MATCHES "-cross$")
    fault("${package} ${version} (${file}) is a cross toolchain's own copy, which Debian's "
          "security archive does not update: link the arm64 packages (cmake/aarch64-linux-gnu.cmake)")
  endif()
  list(APPEND wanted "${package}|${version}|the record")
endforeach()

if(LINK_INPUTS)
  # Make's syntax: "handler: \", one input a line, each but the last ending
  # in " \"; then a "path:" line for each.
  file(READ "${LINK_INPUTS}" rule)
  string(REGEX REPLACE "\n\n.*" "" rule "${rule}")
  string(REPLACE "\\\n" " " rule "${rule}")
  string(REGEX REPLACE "^[^:]*: *" "" rule "${rule}")
  string(REGEX MATCHALL "[^ \n]+" inputs "${rule}")
  # The build's own files (objects, the source's linker script) are no
  # package's.
  get_filename_component(build_tree "${LINK_INPUTS}" DIRECTORY)
  if(NOT SOURCE_TREE AND EXISTS "${build_tree}/CMakeCache.txt")
    file(STRINGS "${build_tree}/CMakeCache.txt" SOURCE_TREE REGEX "^CMAKE_HOME_DIRECTORY:")
    string(REGEX REPLACE "^[^=]*=" "" SOURCE_TREE "${SOURCE_TREE}")
  endif()
  # Each as the linker named it, without its "..", and as the record names
  # it, with its links resolved.
  set(outside "")
  set(outside_real "")
  foreach(input IN LISTS inputs)
    cmake_path(NORMAL_PATH input)
    cmake_path(IS_PREFIX build_tree "${input}" in_build_tree)
    set(in_source_tree OFF)
    if(SOURCE_TREE)
      cmake_path(IS_PREFIX SOURCE_TREE "${input}" in_source_tree)
    endif()
    if(IS_ABSOLUTE "${input}" AND NOT in_build_tree AND NOT in_source_tree)
      list(APPEND outside "${input}")
      if(EXISTS "${input}")
        file(REAL_PATH "${input}" input)
      endif()
      list(APPEND outside_real "${input}")
    endif()
  endforeach()
  if(NOT outside)
    fault("${LINK_INPUTS} names no file outside the build tree")
  endif()
  foreach(file IN LISTS linked_files)
    if(NOT file IN_LIST outside_real)
      fault("${file} is in the record, but the link did not read it")
    endif()
  endforeach()
  # "libc6-dev:arm64: /usr/lib/aarch64-linux-gnu/libc.a", a line each.
  execute_process(COMMAND ${DPKG_QUERY} -S ${outside} ${outside_real} OUTPUT_VARIABLE owners
                  ERROR_QUIET)
  string(REGEX MATCHALL "[^\n]+" owners "${owners}")
  set(owners_seen "")
  foreach(input real IN ZIP_LISTS outside outside_real)
    set(owner "")
    foreach(line IN LISTS owners)
      if(line MATCHES "^([^ ,]+): (.*)$")
        if(CMAKE_MATCH_2 STREQUAL input OR CMAKE_MATCH_2 STREQUAL real)
          set(owner "${CMAKE_MATCH_1}")
        endif()
      endif()
    endforeach()
    if(NOT owner)
      fault("the link read ${input}, which no package owns")
    elseif(owner MATCHES "-cross(:[a-z0-9]+)?$")
      fault("the link read ${input} of ${owner}, a cross toolchain's own copy")
    endif()
    if(owner AND NOT owner IN_LIST owners_seen)
      list(APPEND owners_seen "${owner}")
      execute_process(COMMAND ${DPKG_QUERY} -W "--showformat=\${Version}" "${owner}"
                      OUTPUT_VARIABLE installed ERROR_QUIET)
      list(APPEND wanted "${owner}|${installed}|the link (${input})")
    endif()
  endforeach()
endif()

# The archive's candidates, in one call: a block per package known to apt,
# headed "name:" for this machine's architecture, "name:arch:" for another.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(queries "")
foreach(entry IN LISTS wanted)
  string(REGEX REPLACE "\\|.*" "" package "${entry}")
  list(APPEND queries "${package}")
endforeach()
if(AGAINST STREQUAL "installed")
  set(policy "")
  set(against "dpkg's installed version")
  foreach(package IN LISTS queries)
    execute_process(COMMAND ${DPKG_QUERY} -W "--showformat=\${Version}" "${package}"
                    OUTPUT_VARIABLE installed ERROR_QUIET)
    string(REGEX REPLACE ":${native}$" "" header "${package}")
    string(APPEND policy "${header}:\n  Installed: ${installed}\n  Candidate: ${installed}\n")
  endforeach()
else()
  set(against "the archive's candidate")
  # apt-get update rewriting the lists meanwhile makes apt-cache fail ("cache
  # is out of sync"): a few tries.
  foreach(try RANGE 4)
    execute_process(COMMAND ${APT_CACHE} policy ${queries} OUTPUT_VARIABLE policy
                    RESULT_VARIABLE status ERROR_VARIABLE error)
    if(status EQUAL 0)
      break()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 2)
  endforeach()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${APT_CACHE} policy: ${error}")
  endif()
endif()
string(REGEX MATCHALL "(^|\n)[^ \n][^\n]*:\n  Installed: [^\n]*\n  Candidate: [^\n]*" blocks
       "${policy}")
foreach(entry IN LISTS wanted)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 package)
  list(GET entry 1 version)
  list(GET entry 2 source)
  string(REGEX REPLACE ":${native}$" "" header "${package}")
  set(candidate none)
  foreach(block IN LISTS blocks)
    if(block MATCHES "^\n?([^\n]*):\n  Installed: [^\n]*\n  Candidate: ([^\n]*)$" AND
       CMAKE_MATCH_1 STREQUAL header)
      set(candidate "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT candidate STREQUAL version)
    fault("${package} is ${version} in ${source}, but ${against} is ${candidate} "
          "(apt-get update, apt-get upgrade, build again)")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${RECORD}:\n  ${text}")
endif()
message(STATUS "${RECORD}: every package at ${against}, no cross copy linked")
