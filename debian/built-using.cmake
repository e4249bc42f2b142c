# SPDX-License-Identifier: Apache-2.0
# cmake -DRECORD=handler.spdx.json -DSUBSTVARS=debian/handler.substvars -P debian/built-using.cmake
# The handler's Built-Using, from its build record: the Debian sources of
# the archives linked into it (a part with a declared licence) under the
# LGPL, whose source must go with the executable. The record names the rest.
file(READ "${RECORD}" record)
string(JSON count LENGTH "${record}" packages)
math(EXPR last "${count} - 1")
set(built "")
foreach(index RANGE ${last})
  string(JSON part GET "${record}" packages ${index})
  string(JSON licence GET "${part}" licenseDeclared)
  if(NOT licence MATCHES "^LGPL")
    continue()
  endif()
  string(JSON source ERROR_VARIABLE no_source GET "${part}" sourceInfo)
  if(no_source OR NOT source MATCHES "^built from the Debian source package ([^ ]+) ([^ ]+)$")
    message(FATAL_ERROR "${RECORD}: no Debian source for an LGPL part (${source})")
  endif()
  list(APPEND built "${CMAKE_MATCH_1} (= ${CMAKE_MATCH_2})")
endforeach()
if(NOT built)
  message(FATAL_ERROR "${RECORD}: no C library named")
endif()
list(REMOVE_DUPLICATES built)
list(JOIN built ", " built)
file(APPEND "${SUBSTVARS}" "handler:Built-Using=${built}\n")
