# Builds the program twice from the same tree, in two folders of different names and lengths,
# and requires the same bytes from both: for Linux the optimised program and the same with debug
# information (which would name the folder), for Windows the executable and the ZIP that cpack
# makes of it (whose file times come from SOURCE_DATE_EPOCH), in Release, as the release ships it.
# What the build is for is what its configure says (CMAKE_SYSTEM_NAME), not what the caller passes:
# a Visual Studio generator or a cross toolchain builds for Windows whoever runs the script. With git, the second folder is
# checked out as Git for Windows checks out by default (core.autocrlf=true, which turns every
# text file's line feeds into CRLF unless .gitattributes says otherwise), so that a ZIP packed
# on Windows is held to the same bytes as one packed from a plain checkout.
#
# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> (-DPRESET=<preset> | -DGENERATOR=<generator>
#       [-DCXX=<compiler>] [-DTOOLCHAIN=<toolchain file, relative to the project>]) [-DGIT=<git>]
#       [-DKEEP=<folder>] -P build_twice.cmake
# PRESET configures each folder as that preset does, as the build that ships is configured (the
# tests left out), a Visual Studio preset's included; else GENERATOR, one that builds one
# configuration at a time, with CXX or TOOLCHAIN. Only the program is built, and packed. KEEP copies the first folder's ZIP into that folder, so that a release publishes a ZIP
# that was checked (and cmake/shipped_is_tested.cmake holds its executable to the tested one).
cmake_minimum_required(VERSION 3.22)

# What the build reads; the tests are not built here.
set(tree_files CMakeLists.txt CMakePresets.json vcpkg.json README.md LICENSE)
set(tree_folders cmake src tools bench)
set(folders first "a second folder, named longer")

foreach(required IN ITEMS SOURCE_DIR WORK_DIR)
  if(NOT ${required})
    message(FATAL_ERROR "build_twice.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT PRESET AND NOT GENERATOR)
  message(FATAL_ERROR "build_twice.cmake needs -DPRESET=... or -DGENERATOR=...")
endif()

# A git that was named must run: a release built without it would take other file times.
if(GIT)
  execute_process(COMMAND "${GIT}" --version RESULT_VARIABLE no_git OUTPUT_QUIET ERROR_VARIABLE why)
  if(no_git)
    message(FATAL_ERROR "GIT is \"${GIT}\", which does not run (${no_git}): install git or leave -DGIT out. ${why}")
  endif()
endif()

# The ZIP's file times: the commit's, as the release sets them, or a fixed time outside a checkout.
set(epoch 315532800)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct RESULT_VARIABLE failed
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND commit_time MATCHES "^[0-9]+$")
    set(epoch ${commit_time})
  endif()
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${what} failed (${failed}):\n${out}")
  endif()
endfunction()

# The install that CPack runs builds only what it installs, the program, which is built first.
function(configure copy config)
  set(build "${copy}/build/${config}")
  set(configure "${CMAKE_COMMAND}" -S "${copy}" -B "${build}" -DBUILD_TESTING=OFF
                -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
  if(PRESET)
    list(APPEND configure --preset "${PRESET}")
  else()
    list(APPEND configure -G "${GENERATOR}")
  endif()
  # A generator of one configuration builds the one it was configured for; one of several (a
  # Visual Studio preset's) has no use for it.
  list(APPEND configure -DCMAKE_BUILD_TYPE=${config})
  if(TOOLCHAIN)
    list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${copy}/${TOOLCHAIN}")
  elseif(CXX)
    list(APPEND configure "-DCMAKE_CXX_COMPILER=${CXX}")
  endif()
  run("Configuring ${build}" ${configure})
endfunction()

# Whether a configured build holds several configurations (a Visual Studio generator), each in a
# folder of its own, as its cache says.
function(is_multi_config build out)
  file(STRINGS "${build}/CMakeCache.txt" types REGEX "^CMAKE_CONFIGURATION_TYPES:")
  if(types)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# The system a configured build is for, as its configure found it.
function(built_for build out)
  file(GLOB systems "${build}/CMakeFiles/*/CMakeSystem.cmake")
  if(NOT systems)
    message(FATAL_ERROR "${build} has no CMakeFiles/<version>/CMakeSystem.cmake: the configure wrote no system")
  endif()
  list(GET systems 0 system)
  include("${system}")
  set(${out} "${CMAKE_SYSTEM_NAME}" PARENT_SCOPE)
endfunction()

# The tree as it is now (what is not yet committed too), checked out into `copy` by git with
# core.autocrlf=true: through an index of its own, so that the project's index is left alone.
function(checkout_as_on_windows copy)
  set(index "${WORK_DIR}/as-on-windows.index")
  run("Adding the tree to an index of its own" "${CMAKE_COMMAND}" -E env "GIT_INDEX_FILE=${index}"
      "${GIT}" -C "${SOURCE_DIR}" add -- ${tree_files} ${tree_folders})
  run("Checking it out with core.autocrlf=true" "${CMAKE_COMMAND}" -E env "GIT_INDEX_FILE=${index}"
      "${GIT}" -C "${SOURCE_DIR}" -c core.autocrlf=true checkout-index -a -f "--prefix=${copy}/")
  file(REMOVE "${index}")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(as_on_windows OFF)
if(GIT)
  # The tree's own top: an empty prefix (a folder inside another checkout is copied instead).
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-prefix RESULT_VARIABLE not_a_tree
                  OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT not_a_tree AND prefix STREQUAL "")
    set(as_on_windows ON)
  endif()
endif()
foreach(folder IN LISTS folders)
  set(copy "${WORK_DIR}/${folder}")
  file(MAKE_DIRECTORY "${copy}")
  if(as_on_windows AND NOT folder STREQUAL "first")
    checkout_as_on_windows("${copy}")
    set(how "checked out with core.autocrlf=true")
  else()
    foreach(item IN LISTS tree_files tree_folders)
      file(COPY "${SOURCE_DIR}/${item}" DESTINATION "${copy}")
    endforeach()
    set(how "copied")
  endif()
  # The first configure says what the build is for, and so what is built and compared.
  if(NOT DEFINED configs)
    configure("${copy}" Release)
    built_for("${copy}/build/Release" system)
    is_multi_config("${copy}/build/Release" multi_config)
    if(system STREQUAL "Windows")
      set(configs Release)
      set(outputs personlist.exe personlist-*-win64.zip)
    else()
      set(configs Release RelWithDebInfo)
      set(outputs personlist)
    endif()
    message(STATUS "the build is for ${system}: ${outputs} in ${configs}")
    set(configured "${copy}/build/Release")
  endif()
  foreach(config IN LISTS configs)
    set(build "${copy}/build/${config}")
    set(built "${build}")
    if(multi_config)
      set(built "${build}/${config}")
    endif()
    if(NOT build STREQUAL configured)
      configure("${copy}" ${config})
    endif()
    run("Building ${build}" "${CMAKE_COMMAND}" --build "${build}" --config ${config} --target personlist)
    if(system STREQUAL "Windows")
      run("cpack in ${build}" "${CMAKE_COMMAND}" -E chdir "${build}"
          "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${epoch} "${CMAKE_CPACK_COMMAND}" -G ZIP -C ${config})
    endif()
    foreach(pattern IN LISTS outputs)
      if(pattern MATCHES "[.]zip$")
        file(GLOB output "${build}/${pattern}")
      else()
        file(GLOB output "${built}/${pattern}")
      endif()
      list(LENGTH output found)
      if(NOT found EQUAL 1)
        message(FATAL_ERROR "${build} holds ${found} files matching ${pattern}, not one")
      endif()
      file(SHA256 "${output}" sum)
      file(SIZE "${output}" size)
      get_filename_component(name "${output}" NAME)
      set(key "${config}/${name}")
      list(APPEND keys "${key}")
      list(APPEND "sums_${key}" "${sum}")
      set("where_${key}" "${where_${key}}\n  ${output} (${how}): ${size} bytes, SHA-256 ${sum}")
      if(KEEP AND folder STREQUAL "first" AND pattern MATCHES "[.]zip$")
        set(kept "${output}")
      endif()
    endforeach()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES keys)
set(differ "")
foreach(key IN LISTS keys)
  list(REMOVE_DUPLICATES "sums_${key}")
  list(LENGTH "sums_${key}" distinct)
  if(distinct EQUAL 1)
    message(STATUS "the same bytes in both folders: ${key}, SHA-256 ${sums_${key}}")
  else()
    string(APPEND differ "${key} differs between the two folders (cmp -l shows where):${where_${key}}\n")
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "Two builds of one tree gave different bytes:\n${differ}")
endif()
if(KEEP)
  if(NOT kept)
    message(FATAL_ERROR "KEEP names where to copy the ZIP, but this build makes none")
  endif()
  file(MAKE_DIRECTORY "${KEEP}")
  file(COPY "${kept}" DESTINATION "${KEEP}")
  message(STATUS "kept ${kept} in ${KEEP}")
endif()
