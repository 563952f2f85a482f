# The personlist.exe a release ships is the one the tests ran: the executable inside the package
# must be, byte for byte, the one the preset's build made and its tests ran, or this stops the job
# and names both hashes. The same step on the hosted Windows jobs and, under Wine, here.
#   cmake -DPACKAGE_DIR=build/vs2026 -DTESTED=build/vs2026/Release/personlist.exe -P cmake/shipped_is_tested.cmake
cmake_minimum_required(VERSION 3.22)
foreach(required IN ITEMS PACKAGE_DIR TESTED)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "shipped_is_tested.cmake needs -D${required}=...")
  endif()
endforeach()

file(READ "${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt" lists)
if(NOT lists MATCHES "project\\(personlist VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "CMakeLists.txt gives no project(personlist VERSION x.y.z)")
endif()
set(package "${PACKAGE_DIR}/personlist-${CMAKE_MATCH_1}-win64.zip")
if(NOT EXISTS "${package}")
  message(FATAL_ERROR "No ${package}: the package to ship is not there")
endif()
if(NOT EXISTS "${TESTED}")
  message(FATAL_ERROR "No ${TESTED}: the executable the tests ran is not there")
endif()

# Unpacked beside the package, in a folder of its own, and looked for wherever CPack put it.
set(unpacked "${package}.unpacked")
file(REMOVE_RECURSE "${unpacked}")
file(ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${unpacked}")
file(GLOB_RECURSE shipped "${unpacked}/*personlist.exe")
list(LENGTH shipped count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${package} holds ${count} files named personlist.exe, not one")
endif()
file(SHA256 "${shipped}" shipped_sum)
file(SHA256 "${TESTED}" tested_sum)
file(REMOVE_RECURSE "${unpacked}")
if(NOT shipped_sum STREQUAL tested_sum)
  message(FATAL_ERROR "The package's personlist.exe is not the one the tests ran: ${package} holds one with "
                      "SHA-256 ${shipped_sum}, and ${TESTED} has SHA-256 ${tested_sum}. Nothing may ship that no "
                      "test ran.")
endif()
message(STATUS "The package's personlist.exe is the one the tests ran: SHA-256 ${shipped_sum}")
