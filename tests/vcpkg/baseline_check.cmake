# The configure step's check of VCPKG_ROOT against vcpkg.json's baseline, on small projects that
# include the project's own vcpkg.cmake: a git clone that lacks the baseline stops the configure
# with our message; a clone that holds it, and a vcpkg that is no clone (Visual Studio's), go on
# to vcpkg's toolchain.
#
# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -DGIT=<git> -DGENERATOR=<generator> -P baseline_check.cmake
cmake_minimum_required(VERSION 3.22)

set(failures 0)
file(REMOVE_RECURSE "${WORK_DIR}")

function(git_in folder)
  execute_process(COMMAND "${GIT}" -C "${folder}" -c user.name=probe -c user.email=probe@invalid ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result)
    message(FATAL_ERROR "git ${ARGN} in ${folder}: ${err}")
  endif()
  set(git_out "${out}" PARENT_SCOPE)
endfunction()

# A vcpkg folder whose toolchain file only says that it was read.
function(make_vcpkg folder clone)
  file(WRITE "${folder}/scripts/buildsystems/vcpkg.cmake" "message(STATUS \"probe: vcpkg toolchain read\")\n")
  if(clone)
    git_in("${folder}" init -q)
    git_in("${folder}" add -A)
    git_in("${folder}" commit -q -m "a registry of one commit")
  endif()
endfunction()

# Configures a project that takes vcpkg the way this one does, pinned to `baseline`, with
# `vcpkg_root` in VCPKG_ROOT, or in the variable VARIABLE names, VCPKG_ROOT then unset; ENV sets
# more of the configure's environment.
function(configure_probe name vcpkg_root baseline)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "VARIABLE" "ENV")
  set(variable VCPKG_ROOT)
  set(unset "")
  if(arg_VARIABLE)
    set(variable ${arg_VARIABLE})
    set(unset --unset=VCPKG_ROOT)
  endif()
  set(probe "${WORK_DIR}/${name}")
  file(WRITE "${probe}/CMakeLists.txt"
       "cmake_minimum_required(VERSION 3.22)\ninclude(\"${SOURCE_DIR}/cmake/vcpkg.cmake\")\nproject(probe NONE)\n")
  file(WRITE "${probe}/vcpkg.json" "{\"name\": \"probe\", \"builtin-baseline\": \"${baseline}\"}\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${unset} ${arg_ENV} "${variable}=${vcpkg_root}"
                          "${CMAKE_COMMAND}" -S "${probe}" -B "${probe}/build" -G "${GENERATOR}" -DPERSONLIST_VCPKG=ON
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(probe_result "${result}" PARENT_SCOPE)
  set(probe_output "${out}${err}" PARENT_SCOPE)
endfunction()

# expect(<what> <condition>...): records whether the condition, as if() reads it, holds.
function(expect name)
  if(${ARGN})
    message(STATUS "ok    ${name}")
  else()
    message(STATUS "FAIL  ${name}:\n${probe_output}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

file(READ "${SOURCE_DIR}/vcpkg.json" manifest)
string(JSON project_baseline GET "${manifest}" builtin-baseline)

set(old_clone "${WORK_DIR}/old-clone")
make_vcpkg("${old_clone}" TRUE)
git_in("${old_clone}" rev-parse HEAD)
set(clone_head "${git_out}")

configure_probe(lacks "${old_clone}" "${project_baseline}")
string(FIND "${probe_output}" "does not hold that commit" said_why)
string(FIND "${probe_output}" "git -C \"${old_clone}\" pull" said_how)
string(FIND "${probe_output}" "probe: vcpkg toolchain read" went_on)
expect("a clone without the baseline stops the configure" probe_result)
expect("and says that the clone lacks the commit" NOT said_why EQUAL -1)
expect("and how to bring it up to date" NOT said_how EQUAL -1)
expect("and never reaches vcpkg's toolchain" went_on EQUAL -1)

configure_probe(holds "${old_clone}" "${clone_head}")
string(FIND "${probe_output}" "probe: vcpkg toolchain read" went_on)
expect("a clone that holds the baseline goes on to vcpkg" NOT probe_result AND NOT went_on EQUAL -1)

# A clone that git will not read here (another user's, which git calls of dubious ownership; git's
# own switch for its tests stands in for the other owner) is left to vcpkg, though it lacks the
# baseline: nothing here can say what it holds. A git from before that check (2.35.2) reads any
# clone, and is shown one whose .git names no repository instead.
set(refusing_env GIT_TEST_ASSUME_DIFFERENT_OWNER=1)
set(unreadable "${old_clone}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${refusing_env} "${GIT}" -C "${old_clone}" rev-parse --git-dir
                RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
if(NOT refused)
  set(unreadable "${WORK_DIR}/unreadable-clone")
  make_vcpkg("${unreadable}" FALSE)
  file(WRITE "${unreadable}/.git" "gitdir: ${WORK_DIR}/no-repository-here\n")
endif()
configure_probe(unreadable "${unreadable}" "${project_baseline}" ENV ${refusing_env})
string(FIND "${probe_output}" "probe: vcpkg toolchain read" went_on)
expect("a clone git will not read is left to vcpkg to judge" NOT probe_result AND NOT went_on EQUAL -1)

set(not_a_clone "${WORK_DIR}/bundled")
make_vcpkg("${not_a_clone}" FALSE)
configure_probe(bundled "${not_a_clone}" "${project_baseline}")
string(FIND "${probe_output}" "probe: vcpkg toolchain read" went_on)
expect("a vcpkg that is no clone is left to fetch what it needs" NOT probe_result AND NOT went_on EQUAL -1)

# The hosted Windows images name their vcpkg in VCPKG_INSTALLATION_ROOT alone.
configure_probe(hosted "${not_a_clone}" "${project_baseline}" VARIABLE VCPKG_INSTALLATION_ROOT)
string(FIND "${probe_output}" "probe: vcpkg toolchain read" went_on)
expect("a vcpkg named by VCPKG_INSTALLATION_ROOT alone is taken" NOT probe_result AND NOT went_on EQUAL -1)

if(failures)
  message(FATAL_ERROR "${failures} failed")
endif()
