# SPDX-License-Identifier: Apache-2.0
# `cmake --install`, in two components:
# - handler: the program in bin/, its notices and build record in
#   share/doc/handler/, its manual handler(1);
# - dev: the envelope library, its public headers, a CMake package and a
#   pkg-config file, so that a program outside this tree does
#     find_package(watchdog_types CONFIG REQUIRED)
#     target_link_libraries(app PRIVATE watchdog::types)
#   (or `pkg-config --cflags --libs watchdog_types`) and includes
#   <watchdog/types/types.hpp>.
# `cmake --install DIR --component dev` installs the library alone.
include(CMakePackageConfigHelpers)

set(WATCHDOG_TYPES_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/watchdog_types)

install(TARGETS handler RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT handler)
# The static handler holds parts of the C and C++ runtimes, Boost.JSON and
# libsodium: their notices and licence texts go with it.
install(FILES LICENSE THIRD-PARTY-NOTICES DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT handler)
install(DIRECTORY licenses DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT handler)
install(FILES docs/handler.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT handler)

# The archive and the public headers (the FILE_SET: nothing of detail/).
install(TARGETS watchdog_types EXPORT watchdog_types
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT watchdog_types
        NAMESPACE watchdog::
        FILE watchdog_types-targets.cmake
        DESTINATION ${WATCHDOG_TYPES_CMAKEDIR}
        COMPONENT dev)

configure_package_config_file(cmake/watchdog_types-config.cmake.in
                              ${PROJECT_BINARY_DIR}/watchdog_types-config.cmake
                              INSTALL_DESTINATION ${WATCHDOG_TYPES_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/watchdog_types-config-version.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/watchdog_types-config.cmake
              ${PROJECT_BINARY_DIR}/watchdog_types-config-version.cmake
        DESTINATION ${WATCHDOG_TYPES_CMAKEDIR}
        COMPONENT dev)

# The pkg-config file names its directories absolutely, as pkg-config files
# do: it is written when installing, for the prefix installed to
# (`cmake --install --prefix`), then installed like any file.
set(WATCHDOG_TYPES_PC ${PROJECT_BINARY_DIR}/watchdog_types.pc)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  cmake_path(ABSOLUTE_PATH prefix NORMALIZE)
  set(libdir [[${CMAKE_INSTALL_LIBDIR}]])
  set(includedir [[${CMAKE_INSTALL_INCLUDEDIR}]])
  foreach(dir libdir includedir)
    cmake_path(ABSOLUTE_PATH \${dir} BASE_DIRECTORY \"\${prefix}\" NORMALIZE)
  endforeach()
  set(version [[${PROJECT_VERSION}]])
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/watchdog_types.pc.in]] [[${WATCHDOG_TYPES_PC}]] @ONLY)
" COMPONENT dev)
install(FILES ${WATCHDOG_TYPES_PC} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
