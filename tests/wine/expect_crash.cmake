# Runs a program that crashes on purpose exactly as the Windows tests are run (the emulator
# command first) and passes only when the run ends as a crash must: a status that is not 0,
# after the program had started and said it would crash, and before it could say anything more.
#
# cmake "-DCOMMAND=<emulator>;...;<program>" -P expect_crash.cmake
# Wine may now and then fail to start a process at all while other tests start theirs in the same
# prefix (seen once with the whole preset at eight jobs): a run in which the program never said a
# word is run once more, and shown, before it counts.
foreach(attempt IN ITEMS 1 2)
  execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}" "crashes_on_purpose: writing to a page that is not committed" started)
  if(NOT started EQUAL -1)
    break()
  endif()
  message(STATUS "run ${attempt}: the program did not start (status ${status}): ${out}${err}")
endforeach()
string(FIND "${out}" "crashes_on_purpose: still running" went_on)
if(started EQUAL -1)
  message(FATAL_ERROR "the program did not start (status ${status}):\n${out}${err}")
endif()
if(NOT went_on EQUAL -1)
  message(FATAL_ERROR "the program did not crash where it should:\n${out}")
endif()
if(status STREQUAL "0")
  message(FATAL_ERROR "the program crashed and its run ended with status 0: a crashing test would pass")
endif()
message(STATUS "the crash ended the run with status ${status}")
