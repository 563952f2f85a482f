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
file(READ "${CMAKE_CURRENT_LIST_DIR}/../../CMakePresets.json" presets)
file(WRITE "${LOG}" "")
# What a Visual Studio build of MSVC writes as personlist.exe, here: the same bytes in every build,
# as the tested one's stand-in is, since MSVC's own bytes are the hosted job's to show. No line
# feed, which a Windows CMake would write as CRLF.
set(STAND_IN_EXECUTABLE "a stand-in for MSVC's personlist.exe")

# The generator a configure preset names, itself or through the presets it inherits.
function(preset_generator name out)
  string(JSON count LENGTH "${presets}" configurePresets)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON preset GET "${presets}" configurePresets ${i})
    string(JSON this GET "${preset}" name)
    if(this STREQUAL name)
      string(JSON generator ERROR_VARIABLE none GET "${preset}" generator)
      if(none)
        string(JSON parent ERROR_VARIABLE orphan GET "${preset}" inherits)
        set(generator "")
        if(NOT orphan)
          preset_generator("${parent}" generator)
        endif()
      endif()
      set(${out} "${generator}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

function(execute_process)
  cmake_parse_arguments(PARSE_ARGV 0 arg "OUTPUT_QUIET;ERROR_QUIET;OUTPUT_STRIP_TRAILING_WHITESPACE"
                        "RESULT_VARIABLE;OUTPUT_VARIABLE;ERROR_VARIABLE;WORKING_DIRECTORY" "COMMAND")
  string(JOIN " | " line ${arg_COMMAND})
  file(APPEND "${LOG}" "${line}\n")
  set(out "")
  list(FIND arg_COMMAND "-B" at)
  if(at GREATER -1)
    # A configure: it writes what a Visual Studio configure writes of the system it builds for, and
    # the configurations its generator holds.
    math(EXPR at "${at} + 1")
    list(GET arg_COMMAND ${at} build)
    file(WRITE "${build}/CMakeFiles/${CMAKE_VERSION}/CMakeSystem.cmake" "set(CMAKE_SYSTEM_NAME \"Windows\")\n")
    set(generator "")
    if(line MATCHES "--preset \\| ([^|]+)( \\||$)")
      preset_generator("${CMAKE_MATCH_1}" generator)
    elseif(line MATCHES "-G \\| ([^|]+) \\|")
      set(generator "${CMAKE_MATCH_1}")
    endif()
    file(WRITE "${build}/CMakeCache.txt" "CMAKE_GENERATOR:INTERNAL=${generator}\n")
    if(generator MATCHES "^Visual Studio")
      file(APPEND "${build}/CMakeCache.txt" "CMAKE_CONFIGURATION_TYPES:STRING=Debug;Release;MinSizeRel;RelWithDebInfo\n")
    endif()
  elseif(line MATCHES "--build \\| ([^|]+) \\| --config \\| ([A-Za-z]+)")
    file(WRITE "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}/personlist.exe" "${STAND_IN_EXECUTABLE}")
  elseif(line MATCHES "chdir \\| ([^|]+) \\| .*cpack[^|]* \\| -G \\| ZIP \\| -C \\| ([A-Za-z]+)")
    # CPack's ZIP of what the build made: the executable in a folder named for the package. A
    # ZIP's entries keep their files' times, so the ZIP of the same bytes is packed once and copied,
    # as two packs of the same bytes by CPack give the same bytes.
    set(build "${CMAKE_MATCH_1}")
    set(executable "${build}/${CMAKE_MATCH_2}/personlist.exe")
    file(SHA256 "${executable}" sum)
    set(packed "${LOG}.${sum}.zip")
    if(NOT EXISTS "${packed}")
      set(stage "${LOG}.${sum}/personlist-${version}-win64")
      file(MAKE_DIRECTORY "${stage}")
      file(COPY "${executable}" DESTINATION "${stage}")
      _execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${packed}" --format=zip "personlist-${version}-win64"
                       WORKING_DIRECTORY "${LOG}.${sum}" RESULT_VARIABLE failed ERROR_VARIABLE why)
      if(failed)
        message(FATAL_ERROR "as_hosted.cmake could not pack its stand-in ZIP: ${why}")
      endif()
    endif()
    file(COPY_FILE "${packed}" "${build}/personlist-${version}-win64.zip")
  elseif(line MATCHES "log \\| -1")
    set(out "1700000000")
  elseif(line MATCHES "checkout-index .*--prefix=([^|]+)/$")
    # Git for Windows checks the tree out there; a stand-in copies what the build reads (the
    # script's own list of it).
    foreach(item IN LISTS tree_files tree_folders)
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
