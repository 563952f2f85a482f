# The release's last step before upload, the same on the hosted Windows job and in a dry run
# here: the tag must name the version project() gives, and the package gets its SHA-256 in a
# file beside it, in the form `sha256sum -c` reads, one line ending in a line feed.
#   cmake -DTAG=v1.0.0 [-DPACKAGE_DIR=build/vs2026] -P cmake/release_files.cmake
# Without PACKAGE_DIR, only the tag is checked (before the build, so that a wrong tag fails fast).
cmake_minimum_required(VERSION 3.22)
if(NOT DEFINED TAG)
  message(FATAL_ERROR "release_files.cmake needs -DTAG=v<version>")
endif()

file(READ "${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt" lists)
if(NOT lists MATCHES "project\\(personlist VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "CMakeLists.txt gives no project(personlist VERSION x.y.z)")
endif()
set(version ${CMAKE_MATCH_1})
if(NOT TAG STREQUAL "v${version}")
  message(FATAL_ERROR "The tag ${TAG} does not name the version in CMakeLists.txt, ${version}: tag v${version}, "
                      "or change project(VERSION) first. Nothing was released.")
endif()

if(NOT DEFINED PACKAGE_DIR)
  message(STATUS "The tag ${TAG} names the version in CMakeLists.txt")
  return()
endif()

set(package "${PACKAGE_DIR}/personlist-${version}-win64.zip")
if(NOT EXISTS "${package}")
  message(FATAL_ERROR "No ${package}: run cpack -G ZIP -C Release in ${PACKAGE_DIR} first")
endif()
file(SHA256 "${package}" sum)
# One line that ends in a line feed alone, on every host: file(WRITE) writes a CRLF on Windows,
# which not every reader of a checksum file takes.
set(line "${sum}  personlist-${version}-win64.zip")
file(CONFIGURE OUTPUT "${package}.sha256" CONTENT "@line@\n" @ONLY NEWLINE_STYLE LF)
message(STATUS "personlist-${version}-win64.zip: SHA-256 ${sum}")
