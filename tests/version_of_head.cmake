# SPDX-License-Identifier: Apache-2.0
# cmake -DHANDLER=path -DSOURCE=dir -DGIT=git -DVERSION=x.y -P version_of_head.cmake
# The handler's version line, as strings(1) finds it, names the project's
# version and the commit the tree is at now: a commit since the last build
# must not leave the old revision in the binary.
execute_process(COMMAND ${GIT} rev-parse HEAD WORKING_DIRECTORY ${SOURCE}
                OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${HANDLER} lines REGEX "^handler .* revision ")
set(expected "handler ${VERSION} revision ${head}")
if(NOT lines STREQUAL expected)
  message(FATAL_ERROR "version lines in ${HANDLER}: '${lines}'; expected: '${expected}'")
endif()
