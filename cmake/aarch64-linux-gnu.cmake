# SPDX-License-Identifier: Apache-2.0
# Cross-builds for 64-bit Arm Linux with Debian's cross compiler and the
# arm64 packages of a multiarch system (dpkg --add-architecture arm64; see
# scripts/deps cross). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Config packages (Boost, GTest) and archives from /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config finds only the arm64 packages' .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# The handler is static; the test programs are linked dynamically and find the
# arm64 loader and libraries where the arm64 packages put them (qemu-aarch64
# looks for the loader under its prefix, / by default). The wrapper also lets
# the programs that tests start run under qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-qemu)
