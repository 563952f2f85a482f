// What a unit test linked with refusing_calls_windows.cpp may ask of it: to refuse one of the
// page layer's system calls, counted from now, as PERSONLIST_REFUSE asks it of a whole run.
#pragma once

#include <string_view>

namespace refusing {

// Refuses the `nth` call of `kind` (reserve, commit, release, query, lock, unlock, working_set,
// set_working_set) made from now on, and no other; 0 refuses none. false for a kind it does not know.
bool refuseFromNow(std::string_view kind, unsigned long nth);

// How many calls of `kind` the process has made so far.
unsigned long made(std::string_view kind);

}  // namespace refusing
