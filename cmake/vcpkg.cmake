# GoogleTest for the Visual Studio presets comes from vcpkg, wherever VCPKG_ROOT says vcpkg is
# (a Visual Studio developer prompt sets it to the vcpkg inside Visual Studio). Included before
# project(), since vcpkg comes in as the toolchain file. Where vcpkg cannot serve, this says
# why in our own words, before vcpkg's own errors would.
if(NOT PERSONLIST_VCPKG OR CMAKE_TOOLCHAIN_FILE)
  return()
endif()

# The hosted Windows images keep their vcpkg clone in VCPKG_INSTALLATION_ROOT and set no
# VCPKG_ROOT, so that the hosted jobs need no step of their own to name it.
set(vcpkg_root "$ENV{VCPKG_ROOT}")
if(NOT DEFINED ENV{VCPKG_ROOT} AND DEFINED ENV{VCPKG_INSTALLATION_ROOT})
  set(vcpkg_root "$ENV{VCPKG_INSTALLATION_ROOT}")
endif()
if(NOT EXISTS "${vcpkg_root}/scripts/buildsystems/vcpkg.cmake")
  if(GTest_DIR OR GTEST_SOURCE_DIR)
    return()
  endif()
  if(DEFINED ENV{VCPKG_ROOT} OR DEFINED ENV{VCPKG_INSTALLATION_ROOT})
    set(vcpkg_root_now "VCPKG_ROOT (or VCPKG_INSTALLATION_ROOT) is \"${vcpkg_root}\", which has no "
                       "scripts/buildsystems/vcpkg.cmake")
  else()
    set(vcpkg_root_now "neither VCPKG_ROOT nor VCPKG_INSTALLATION_ROOT is set")
  endif()
  message(FATAL_ERROR
    "GoogleTest comes from vcpkg in this preset, but ${vcpkg_root_now}. Either set VCPKG_ROOT to a "
    "vcpkg folder (a Visual Studio developer prompt sets it to the vcpkg inside Visual Studio; "
    "elsewhere, for instance, set VCPKG_ROOT=C:\\vcpkg), or name a GoogleTest of your own: "
    "-DGTest_DIR=<folder with GTestConfig.cmake> or -DGTEST_SOURCE_DIR=<GoogleTest sources>.")
endif()

# vcpkg.json pins GoogleTest's version to a commit of the public registry. A vcpkg that is a git
# clone of that registry reads the versions from its own history and fetches nothing, so a clone
# older than the commit fails with a message about `git show`. Visual Studio's own vcpkg is no
# clone and fetches what it needs; and a clone that git will not read here (another user's, say)
# is left to vcpkg to judge.
file(READ "${CMAKE_SOURCE_DIR}/vcpkg.json" vcpkg_manifest)
string(JSON vcpkg_baseline GET "${vcpkg_manifest}" builtin-baseline)
find_program(PERSONLIST_GIT git)
if(PERSONLIST_GIT AND EXISTS "${vcpkg_root}/.git")
  execute_process(COMMAND "${PERSONLIST_GIT}" -C "${vcpkg_root}" rev-parse --git-dir
                  RESULT_VARIABLE clone_unreadable OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${PERSONLIST_GIT}" -C "${vcpkg_root}" cat-file -e "${vcpkg_baseline}^{commit}"
                  RESULT_VARIABLE baseline_missing OUTPUT_QUIET ERROR_QUIET)
  if(NOT clone_unreadable AND baseline_missing)
    message(FATAL_ERROR
      "vcpkg.json pins its packages to commit ${vcpkg_baseline} of the vcpkg registry (its "
      "\"builtin-baseline\"), and the vcpkg in VCPKG_ROOT (\"${vcpkg_root}\") is a git clone that does "
      "not hold that commit: it is older, or shallow. Bring it up to date and configure again:\n"
      "  git -C \"${vcpkg_root}\" pull\n"
      "(for a shallow clone: git -C \"${vcpkg_root}\" fetch --unshallow). Or use the vcpkg inside "
      "Visual Studio, which fetches what it needs.")
  endif()
endif()

set(CMAKE_TOOLCHAIN_FILE "${vcpkg_root}/scripts/buildsystems/vcpkg.cmake" CACHE FILEPATH "vcpkg's toolchain")
