# SPDX-License-Identifier: Apache-2.0
# `cmake --install`: the handler in bin/, and the envelope library as a CMake
# package, so that a program outside this tree does
#   find_package(watchdog_types CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE watchdog::types)
# and includes <watchdog/types/types.hpp>.
include(CMakePackageConfigHelpers)

set(WATCHDOG_TYPES_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/watchdog_types)

install(TARGETS handler RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The static handler holds parts of the C and C++ runtimes, Boost.JSON and
# libsodium: their notices and licence texts go with it.
install(FILES LICENSE THIRD-PARTY-NOTICES DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY licenses DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The archive and the public headers (the FILE_SET: nothing of detail/).
install(TARGETS watchdog_types EXPORT watchdog_types
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT watchdog_types
        NAMESPACE watchdog::
        FILE watchdog_types-targets.cmake
        DESTINATION ${WATCHDOG_TYPES_CMAKEDIR})

configure_package_config_file(cmake/watchdog_types-config.cmake.in
                              ${PROJECT_BINARY_DIR}/watchdog_types-config.cmake
                              INSTALL_DESTINATION ${WATCHDOG_TYPES_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/watchdog_types-config-version.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/watchdog_types-config.cmake
              ${PROJECT_BINARY_DIR}/watchdog_types-config-version.cmake
        DESTINATION ${WATCHDOG_TYPES_CMAKEDIR})
