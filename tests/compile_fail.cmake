# SPDX-License-Identifier: Apache-2.0
# A source that compiles as it stands and must not with each of FAILING
# defined: the check that a fault is refused by the compiler, not only by a
# test. Run as `cmake -DCXX=... -DSOURCE=... -DINCLUDE=... -DFAILING=A,B -P`.
foreach(variable CXX SOURCE INCLUDE FAILING)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(compile ${CXX} -std=c++20 -fsyntax-only -I${INCLUDE} ${SOURCE})
execute_process(COMMAND ${compile} RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile as it stands:\n${errors}")
endif()
string(REPLACE "," ";" failing "${FAILING}")
foreach(define IN LISTS failing)
  execute_process(COMMAND ${compile} -D${define} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(status EQUAL 0)
    message(FATAL_ERROR "${SOURCE} compiles with ${define}; it must not")
  endif()
  # Refused where the fault is: at the call that makes the error.
  if(NOT errors MATCHES "Fixed")
    message(FATAL_ERROR "${SOURCE} with ${define} fails, but not at Fixed:\n${errors}")
  endif()
  message(STATUS "refused with ${define}")
endforeach()
