# Runs a CMake script as a hosted Windows job runs it, with what would start Visual Studio, Git for
# Windows or CPack logged instead: every execute_process is written to LOG, and answered as those
# tools would answer it, so that the script's own decisions and what it writes itself are what is
# seen. The builds' outputs are stand-ins (their bytes are the cross build's business).
#
# cmake.exe -DSCRIPT=<script> -DLOG=<file> [the script's own -D...] -P as_hosted.cmake
cmake_minimum_required(VERSION 3.22)

file(READ "${CMAKE_CURRENT_LIST_DIR}/../../CMakeLists.txt" lists)
string(REGEX MATCH "project\\(personlist VERSION ([0-9.]+)" found "${lists}")
set(version "${CMAKE_MATCH_1}")
file(WRITE "${LOG}" "")

function(execute_process)
  cmake_parse_arguments(PARSE_ARGV 0 arg "OUTPUT_QUIET;ERROR_QUIET;OUTPUT_STRIP_TRAILING_WHITESPACE"
                        "RESULT_VARIABLE;OUTPUT_VARIABLE;ERROR_VARIABLE;WORKING_DIRECTORY" "COMMAND")
  string(JOIN " | " line ${arg_COMMAND})
  file(APPEND "${LOG}" "${line}\n")
  set(out "")
  list(FIND arg_COMMAND "-B" at)
  if(at GREATER -1)
    # A configure: it writes what a Visual Studio configure writes of the system it builds for.
    math(EXPR at "${at} + 1")
    list(GET arg_COMMAND ${at} build)
    file(WRITE "${build}/CMakeFiles/${CMAKE_VERSION}/CMakeSystem.cmake" "set(CMAKE_SYSTEM_NAME \"Windows\")\n")
  elseif(line MATCHES "--build \\| ([^|]+) \\| --config \\| ([A-Za-z]+)")
    file(WRITE "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}/personlist.exe" "a stand-in for MSVC's personlist.exe\n")
  elseif(line MATCHES "chdir \\| ([^|]+) \\| .*cpack")
    file(WRITE "${CMAKE_MATCH_1}/personlist-${version}-win64.zip" "a stand-in for CPack's ZIP\n")
  elseif(line MATCHES "log \\| -1")
    set(out "1700000000")
  elseif(line MATCHES "checkout-index .*--prefix=([^|]+)/$")
    # Git for Windows checks the tree out there; a stand-in copies what the build reads.
    foreach(item IN ITEMS CMakeLists.txt README.md LICENSE cmake src)
      file(COPY "${CMAKE_CURRENT_LIST_DIR}/../../${item}" DESTINATION "${CMAKE_MATCH_1}")
    endforeach()
  endif()
  foreach(variable IN ITEMS RESULT_VARIABLE OUTPUT_VARIABLE ERROR_VARIABLE)
    if(arg_${variable})
      set(value "")
      if(variable STREQUAL "RESULT_VARIABLE")
        set(value 0)
      elseif(variable STREQUAL "OUTPUT_VARIABLE")
        set(value "${out}")
      endif()
      set(${arg_${variable}} "${value}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

include("${SCRIPT}")
