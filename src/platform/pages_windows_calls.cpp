// The Windows page layer's system calls, made as they are asked for.
#include "platform/pages_windows_calls.hpp"

namespace pages::calls {

// No page here can be touched until commit turns its PAGE_NOACCESS into PAGE_READWRITE.
void* reserve(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

bool commit(void* data, std::size_t bytes) {
  return VirtualAlloc(data, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// MEM_RELEASE demands a size of 0 and the very address that reserve returned; pages committed
// inside go with it.
void release(void* base) { VirtualFree(base, 0, MEM_RELEASE); }

bool query(const void* address, MEMORY_BASIC_INFORMATION& info) {
  // VirtualQuery returns how many bytes it stored in info, so 0 means failure and info is not to
  // be read.
  return VirtualQuery(address, &info, sizeof info) != 0;
}

bool lock(void* data, std::size_t bytes) { return VirtualLock(data, bytes) != FALSE; }

void unlock(void* data, std::size_t bytes) { VirtualUnlock(data, bytes); }

bool workingSet(SIZE_T& minimum, SIZE_T& maximum) {
  return GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum) != FALSE;
}

bool setWorkingSet(SIZE_T minimum, SIZE_T maximum) {
  return SetProcessWorkingSetSize(GetCurrentProcess(), minimum, maximum) != FALSE;
}

}  // namespace pages::calls
