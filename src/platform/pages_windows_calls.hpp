// The system calls the Windows page layer makes, each behind a function of its own named for
// what it asks: the program links pages_windows_calls.cpp, which makes them; a test build links
// one that refuses any one of them in turn, to show what each refusal does to the whole program.
#pragma once

#include "platform/windows_api.hpp"

#include <cstddef>

namespace pages::calls {

// Address space, no memory: VirtualAlloc(MEM_RESERVE). nullptr on refusal.
void* reserve(std::size_t bytes);
// Charges reserved pages to the process: VirtualAlloc(MEM_COMMIT). false on refusal.
bool commit(void* data, std::size_t bytes);
// Gives a whole reservation back: VirtualFree(MEM_RELEASE).
void release(void* base);
// What lies at an address: VirtualQuery. false when the system does not say.
bool query(const void* address, MEMORY_BASIC_INFORMATION& info);
// Brings committed pages into the working set: VirtualLock; and lets them go: VirtualUnlock.
bool lock(void* data, std::size_t bytes);
void unlock(void* data, std::size_t bytes);
// The process's working-set bounds: GetProcessWorkingSetSize and SetProcessWorkingSetSize.
bool workingSet(SIZE_T& minimum, SIZE_T& maximum);
bool setWorkingSet(SIZE_T minimum, SIZE_T maximum);

}  // namespace pages::calls
