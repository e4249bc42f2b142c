# SPDX-License-Identifier: Apache-2.0
# cmake -DRECORD=handler.spdx.json -DLINK_INPUTS=handler.link.d|"" -DSOURCE_TREE=dir
#       -DCHECK=record_current.cmake -DWORK=dir -P record_current_check.cmake
# The check of the build record (cmake/record_current.cmake, which CI runs
# as scripts/record-current) passes the build's own record against what dpkg
# has installed, and refuses doctored copies of it: a part behind, a part
# that is the cross toolchain's copy, in the record or in the link, a part
# the link did not read, a part no package owns. Against the archive's
# candidates as well where apt-cache is there.
find_program(DPKG_QUERY dpkg-query)
if(NOT DPKG_QUERY)
  message("skipped: no dpkg-query, so no package to hold the record to")
  return()
endif()
find_program(APT_CACHE apt-cache)
set(modes installed)
if(APT_CACHE)
  list(APPEND modes candidate)
endif()

# run_check(result output record link_inputs mode)
function(run_check out_result out_output record inputs mode)
  execute_process(COMMAND ${CMAKE_COMMAND} -DRECORD=${record} -DLINK_INPUTS=${inputs}
                          -DSOURCE_TREE=${SOURCE_TREE} -DAGAINST=${mode} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

run_check(result output "${RECORD}" "${LINK_INPUTS}" installed)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the build's own record is refused:\n${output}")
endif()

file(READ "${RECORD}" record)
# The index of the glibc part among the packages.
string(JSON count LENGTH "${record}" packages)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON comment GET "${record}" packages ${i} comment)
  if(comment MATCHES "^glibc: (.*)$")
    set(glibc ${i})
    set(glibc_file "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT DEFINED glibc)
  message(FATAL_ERROR "no glibc in ${RECORD}")
endif()

# expect_refused(name record link_inputs pattern): every one of `modes`
# refuses it, saying what matches the pattern.
function(expect_refused name doctored inputs pattern)
  file(WRITE "${WORK}/${name}.spdx.json" "${doctored}")
  foreach(mode IN LISTS modes)
    run_check(result output "${WORK}/${name}.spdx.json" "${inputs}" ${mode})
    if(result EQUAL 0 OR NOT output MATCHES "${pattern}")
      message(FATAL_ERROR "${name} (${mode}): status ${result}, expected a refusal matching "
                          "'${pattern}':\n${output}")
    endif()
  endforeach()
endfunction()

# A C library older than the one installed (and than the archive's).
string(JSON older SET "${record}" packages ${glibc} versionInfo "\"2.36-8\"")
expect_refused(older "${older}" "${LINK_INPUTS}" "libc6-dev[^ ]* is 2\\.36-8 in the record, but ")

# The cross toolchain's copy of the C library, as the arm64 build once took.
set(cross_file /usr/aarch64-linux-gnu/lib/libc.a)
string(JSON cross SET "${record}" packages ${glibc} name "\"libc6-dev-arm64-cross\"")
string(JSON cross SET "${cross}" packages ${glibc} versionInfo "\"2.36-8cross1\"")
string(JSON cross SET "${cross}" packages ${glibc} comment "\"glibc: ${cross_file}\"")
string(JSON cross SET "${cross}" packages ${glibc} externalRefs 0 referenceLocator
       "\"pkg:deb/debian/libc6-dev-arm64-cross@2.36-8cross1?arch=all&distro=debian-12\"")
expect_refused(cross "${cross}" "" "libc6-dev-arm64-cross .* is a cross toolchain's own copy")

# The rest does not hinge on the archive.
set(modes installed)

# An unknown part, as a record written without dpkg names it.
string(JSON unknown SET "${record}" packages ${glibc} versionInfo "\"unknown\"")
expect_refused(unknown "${unknown}" "" "glibc: .*: no Debian package is known for it")

# replace_input(out rule file by): the link's dependency file with each
# input that is `file` (however the linker spelt its path) read as `by`.
function(replace_input out rule file by)
  string(REGEX MATCHALL "\n  /[^ \n]+" inputs "${rule}")
  foreach(input IN LISTS inputs)
    string(REGEX REPLACE "^\n  " "" path "${input}")
    if(EXISTS "${path}")
      file(REAL_PATH "${path}" path)
    endif()
    if(path STREQUAL file)
      string(REPLACE "${input}" "\n  ${by}" rule "${rule}")
    endif()
  endforeach()
  set(${out} "${rule}" PARENT_SCOPE)
endfunction()

if(LINK_INPUTS)
  file(READ "${LINK_INPUTS}" rule)
  # The record names a C library the link did not read.
  replace_input(unread "${rule}" "${glibc_file}" /usr/lib/no-such-libc.a)
  file(WRITE "${WORK}/unread.d" "${unread}")
  expect_refused(unread "${record}" "${WORK}/unread.d"
                 "${glibc_file} is in the record, but the link did not read it")
  # The link read a file no package owns.
  replace_input(unowned "${rule}" "${glibc_file}" /usr/local/lib/libc.a)
  file(WRITE "${WORK}/unowned.d" "${unowned}")
  expect_refused(unowned "${record}" "${WORK}/unowned.d"
                 "the link read /usr/local/lib/libc.a, which no package owns")
  # The link read the cross toolchain's copy, where it is installed.
  execute_process(COMMAND ${DPKG_QUERY} -S ${cross_file} RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    replace_input(cross_link "${rule}" "${glibc_file}" ${cross_file})
    file(WRITE "${WORK}/cross.d" "${cross_link}")
    expect_refused(cross_link "${record}" "${WORK}/cross.d"
                   "the link read ${cross_file} of libc6-dev-arm64-cross, a cross toolchain's own copy")
  endif()
endif()
