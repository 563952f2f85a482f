# The Linux program and its tests for arm64, cross-built with Debian's aarch64-linux-gnu
# toolchain (package g++-aarch64-linux-gnu) and run here under user-mode qemu
# (qemu-aarch64-static, package qemu-user-static), which takes the host's page size and accepts
# madvise without effect: it shows the bytes and exit statuses, not the pages. Debian's arm64
# kernels, booted whole under qemu-system-aarch64, show those (the kernel leg).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked whole, so that the executables run under the emulator, and in a guest's initramfs, with
# no arm64 C library beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
