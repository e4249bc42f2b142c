# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE=<tree> -DVERSION=<project version> -P debian_control.cmake
# The Debian package against the tree: its Build-Depends are scripts/deps's
# `build` packages, and its <!nocheck> ones the packages `test` adds, but for
# those each side leaves out for a reason (below); debian/changelog's version
# is the project's.
cmake_minimum_required(VERSION 3.25)

# Left out of Build-Depends, each for its reason.
set(implied_build
    # build-essential (a cross build: crossbuild-essential-<arch>) brings it.
    g++)
set(implied_test
    # Essential in Debian: every build has it.
    util-linux
    # The package builds no benchmarks (-DHANDLER_BENCHMARKS=OFF).
    libbenchmark-dev)

# scripts/deps's lists, as bash expands them.
execute_process(
  COMMAND bash -c [[eval "$(sed -n '/^build=(/,/^case /{/^case /d;p}' "$1")"
echo "${build[*]}"; echo "${test[*]}"]] deps ${SOURCE}/scripts/deps
  OUTPUT_VARIABLE lists RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" lists "${lists}")
list(LENGTH lists lines)
if(NOT status EQUAL 0 OR NOT lines EQUAL 2)
  message(FATAL_ERROR "cannot read the build and test lists of scripts/deps")
endif()
list(GET lists 0 build)
list(GET lists 1 test)
separate_arguments(build UNIX_COMMAND "${build}")
separate_arguments(test UNIX_COMMAND "${test}")
list(REMOVE_ITEM test ${build})
list(REMOVE_ITEM build ${implied_build})
list(REMOVE_ITEM test ${implied_test})

# debian/control's Build-Depends: one field, continued on indented lines.
file(READ ${SOURCE}/debian/control control)
if(NOT control MATCHES "\nBuild-Depends:([^\n]*(\n[ \t][^\n]*)*)")
  message(FATAL_ERROR "debian/control has no Build-Depends")
endif()
string(REGEX REPLACE "[ \t\n]+" " " field "${CMAKE_MATCH_1}")
string(REPLACE "," ";" field "${field}")
set(always "")
set(checking "")
foreach(relation IN LISTS field)
  string(STRIP "${relation}" relation)
  if(relation STREQUAL "" OR relation MATCHES "^debhelper-compat ")
    continue()
  endif()
  if(NOT relation MATCHES "^([a-z0-9][a-z0-9.+-]*)( *\\([^)]*\\))?( *<[^>]*>)?$")
    message(FATAL_ERROR "debian/control: Build-Depends entry not understood: ${relation}")
  endif()
  set(name ${CMAKE_MATCH_1})
  if(relation MATCHES "<!nocheck>$")
    list(APPEND checking ${name})
  elseif(relation MATCHES "<")
    message(FATAL_ERROR "debian/control: a build profile other than !nocheck: ${relation}")
  else()
    list(APPEND always ${name})
  endif()
endforeach()

set(drift "")
foreach(side build test)
  if(side STREQUAL "build")
    set(control_side always)
    set(label "Build-Depends")
  else()
    set(control_side checking)
    set(label "Build-Depends <!nocheck>")
  endif()
  set(only_deps ${${side}})
  list(REMOVE_ITEM only_deps ${${control_side}})
  set(only_control ${${control_side}})
  list(REMOVE_ITEM only_control ${${side}})
  if(only_deps)
    string(APPEND drift "\n  in scripts/deps ${side}, not in ${label}: ${only_deps}")
  endif()
  if(only_control)
    string(APPEND drift "\n  in ${label}, not in scripts/deps ${side}: ${only_control}")
  endif()
endforeach()
if(drift)
  message(FATAL_ERROR "debian/control and scripts/deps differ:${drift}")
endif()

file(STRINGS ${SOURCE}/debian/changelog first LIMIT_COUNT 1)
if(NOT first MATCHES "^handler \\(([^)]+)\\) ")
  message(FATAL_ERROR "debian/changelog does not start with a handler entry: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog is at ${CMAKE_MATCH_1}, the project at ${VERSION}")
endif()
message(STATUS "debian/control matches scripts/deps; debian/changelog is at ${VERSION}")
