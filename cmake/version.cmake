# SPDX-License-Identifier: Apache-2.0
# The version (project(VERSION), the one source) and the source revision,
# carried by the handler as an ELF note that `readelf -p .note.handler.version`
# and `strings` read without running it: the program takes no arguments.
# The revision is git's at configure time; a tree without git (a tarball, the
# image build, which copies no .git) says "unknown" unless it is given:
#   cmake --preset example -DHANDLER_REVISION=$(git rev-parse HEAD)
set(HANDLER_REVISION "" CACHE STRING
    "Source revision carried by the handler (empty: git rev-parse HEAD, else unknown)")

set(handler_revision unknown)
if(HANDLER_REVISION)
  set(handler_revision ${HANDLER_REVISION})
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only this tree's own repository: not one it was unpacked inside.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    RESULT_VARIABLE git_status OUTPUT_VARIABLE git_out ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" git_out "${git_out}")
    list(LENGTH git_out git_lines)
    if(git_status EQUAL 0 AND git_lines EQUAL 2)
      list(GET git_out 0 git_top)
      file(REAL_PATH "${git_top}" git_top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_top)
      if(git_top STREQUAL source_top)
        list(GET git_out 1 handler_revision)
        set(handler_revision_from_git ON)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE commit_time
                        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        # A new commit configures again, so that the note never lags.
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
                                --git-path HEAD --git-path packed-refs
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_paths
                        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_ref
                        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(git_ref)
          execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
                                  --git-path ${git_ref}
                          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_ref_path
                          ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
          string(APPEND git_paths "\n${git_ref_path}")
        endif()
        string(REPLACE "\n" ";" git_paths "${git_paths}")
        foreach(path IN LISTS git_paths)
          if(EXISTS "${path}")
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
          endif()
        endforeach()
      endif()
    endif()
  endif()
endif()
# It goes into a C string literal and an image label.
if(NOT handler_revision MATCHES "^[0-9A-Za-z][0-9A-Za-z._+-]*$")
  message(FATAL_ERROR "HANDLER_REVISION must be letters, digits and ._+- only: ${handler_revision}")
endif()
# The build record's date: SOURCE_DATE_EPOCH where the build sets it (not
# empty), else the commit's time, else 1970: never the time of the build,
# which would make two builds of one tree differ. A tree without git gives
# both, as the image build does:
#   SOURCE_DATE_EPOCH=<commit time> cmake --preset example -DHANDLER_REVISION=<commit>
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  if(NOT commit_time MATCHES "^[0-9]+$")
    set(commit_time 0)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  string(TIMESTAMP handler_source_date "%Y-%m-%dT%H:%M:%SZ" UTC)
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP handler_source_date "%Y-%m-%dT%H:%M:%SZ" UTC)
endif()
message(STATUS "handler ${PROJECT_VERSION}, revision ${handler_revision}")

set(HANDLER_VERSION_TEXT "handler ${PROJECT_VERSION} revision ${handler_revision}")
configure_file(cmake/version_note.c.in ${PROJECT_BINARY_DIR}/version_note.c @ONLY)
# An object of the executable's own, not an archive member, so the linker
# always takes it; an allocated note survives --gc-sections and strip.
target_sources(handler PRIVATE ${PROJECT_BINARY_DIR}/version_note.c)
# AddressSanitizer would pad the note with a redzone, which reads as no note.
set_source_files_properties(${PROJECT_BINARY_DIR}/version_note.c PROPERTIES COMPILE_OPTIONS
                                                                            -fno-sanitize=address)
