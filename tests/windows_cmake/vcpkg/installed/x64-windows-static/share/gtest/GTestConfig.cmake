# GoogleTest as vcpkg installs it, for a configure that builds nothing: its targets, empty.
foreach(target IN ITEMS gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} INTERFACE IMPORTED)
  endif()
endforeach()
set(GTest_FOUND TRUE)
