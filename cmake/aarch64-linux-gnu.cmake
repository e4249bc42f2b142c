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

# Headers and libraries from the arm64 packages (libc6-dev:arm64,
# libstdc++-12-dev:arm64, libgcc-12-dev:arm64), which Debian's security
# archive updates together with amd64's, not from the cross compiler's own
# copies (libc6-dev-arm64-cross and the like under /usr/aarch64-linux-gnu and
# /usr/lib/gcc-cross), which lag behind. Only the compiler's own headers
# (stddef.h, arm_neon.h) stay its own. The order is the compiler's:
# libstdc++'s headers before the C library's, which they #include_next.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                OUTPUT_VARIABLE gcc_major OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(c_includes "-isystem ${gcc_include} -isystem /usr/include/aarch64-linux-gnu -isystem /usr/include")
set(CMAKE_C_FLAGS_INIT "-nostdinc ${c_includes}")
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc -isystem /usr/include/c++/${gcc_major} -isystem /usr/include/aarch64-linux-gnu/c++/${gcc_major} -isystem /usr/include/c++/${gcc_major}/backward ${c_includes}")
# -B puts the arm64 packages' start files (rcrt1.o, crtbeginS.o) and, as the
# first -L, their archives (libc.a, libstdc++.a, libgcc.a) ahead of the
# compiler's; -print-file-name (cmake/build_record.cmake) finds the same.
set(arm64_libraries "-B/usr/lib/gcc/aarch64-linux-gnu/${gcc_major}/ -B/usr/lib/aarch64-linux-gnu/")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${arm64_libraries}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${arm64_libraries}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${arm64_libraries}")

# The handler is static; the test programs are linked dynamically and find the
# arm64 loader and libraries where the arm64 packages put them (qemu-aarch64
# looks for the loader under its prefix, / by default). The wrapper also lets
# the programs that tests start run under qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-qemu)
