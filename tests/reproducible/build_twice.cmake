# Builds the program twice from the same tree, copied into two folders of different names and
# lengths, and requires the same bytes from both: natively the optimised program and the same
# with debug information (which would name the folder), or for Windows the executable and the
# ZIP that cpack makes of it (whose file times come from SOURCE_DATE_EPOCH).
#
# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DGENERATOR=<generator> -DCXX=<compiler>
#       [-DTOOLCHAIN=<toolchain file, relative to the project>] [-DGIT=<git>] -P build_twice.cmake
cmake_minimum_required(VERSION 3.22)

# What the build reads; the tests and the benchmark are not built here.
set(tree_files CMakeLists.txt README.md LICENSE)
set(tree_folders cmake src)
set(folders first "a second folder, named longer")

if(TOOLCHAIN)
  set(configs Release)
  set(outputs personlist.exe personlist-*-win64.zip)
else()
  set(configs Release RelWithDebInfo)
  set(outputs personlist)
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
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
foreach(folder IN LISTS folders)
  set(copy "${WORK_DIR}/${folder}")
  file(MAKE_DIRECTORY "${copy}")
  foreach(item IN LISTS tree_files tree_folders)
    file(COPY "${SOURCE_DIR}/${item}" DESTINATION "${copy}")
  endforeach()
  foreach(config IN LISTS configs)
    set(build "${copy}/build/${config}")
    set(configure "${CMAKE_COMMAND}" -S "${copy}" -B "${build}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=${config}
                  -DBUILD_TESTING=OFF)
    if(TOOLCHAIN)
      list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${copy}/${TOOLCHAIN}")
    else()
      list(APPEND configure "-DCMAKE_CXX_COMPILER=${CXX}")
    endif()
    run("Configuring ${build}" ${configure})
    run("Building ${build}" "${CMAKE_COMMAND}" --build "${build}")
    if(TOOLCHAIN)
      run("cpack in ${build}" "${CMAKE_COMMAND}" -E chdir "${build}"
          "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${epoch} "${CMAKE_CPACK_COMMAND}" -G ZIP)
    endif()
    foreach(pattern IN LISTS outputs)
      file(GLOB output "${build}/${pattern}")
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
      set("where_${key}" "${where_${key}}\n  ${output}: ${size} bytes, SHA-256 ${sum}")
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
