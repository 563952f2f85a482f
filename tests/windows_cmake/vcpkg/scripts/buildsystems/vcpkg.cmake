# A stand-in for the vcpkg toolchain of a hosted Windows image (VCPKG_INSTALLATION_ROOT), for a
# configure under Windows's own CMake with no Visual Studio: MSVC's identity forced, and GoogleTest
# where vcpkg would have installed it for the preset's triplet, as a package CMake finds.
include("${CMAKE_CURRENT_LIST_DIR}/../../../msvc_identity/toolchain.cmake")
if(NOT VCPKG_TARGET_TRIPLET STREQUAL "x64-windows-static")
  message(FATAL_ERROR "the stand-in vcpkg holds x64-windows-static, not ${VCPKG_TARGET_TRIPLET}")
endif()
list(APPEND CMAKE_PREFIX_PATH "${CMAKE_CURRENT_LIST_DIR}/../../installed/${VCPKG_TARGET_TRIPLET}")
message(STATUS "stand-in vcpkg: toolchain read, triplet ${VCPKG_TARGET_TRIPLET}")
