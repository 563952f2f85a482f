// The Windows page layer's system calls as a test build of the program makes them: each is
// counted by its kind, and the one that PERSONLIST_REFUSE names ("commit:5", the fifth commit)
// is refused as the system refuses it when memory or a quota runs out. PERSONLIST_REFUSE=count
// refuses nothing and writes the counts to standard error as the process ends. A unit test
// linked with this file arms a refusal itself (refusing_calls_windows.hpp). The program as
// shipped links pages_windows_calls.cpp instead, and reads no environment.
#include "refusing_calls_windows.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/pages_windows_calls.hpp"

namespace {

enum Kind { kReserve, kCommit, kRelease, kQuery, kLock, kUnlock, kWorkingSet, kSetWorkingSet, kKinds };
constexpr const char* kNames[kKinds] = {"reserve", "commit", "release",     "query",
                                        "lock",    "unlock", "working_set", "set_working_set"};

int kindNamed(std::string_view name) {
  for (int kind = 0; kind < kKinds; ++kind) {
    if (name == kNames[kind]) return kind;
  }
  return -1;
}

struct Refusals {
  int refusedKind = -1;
  unsigned long refusedCall = 0;
  bool counting = false;
  unsigned long made[kKinds] = {};

  Refusals() {
    char wanted[64] = {};
    const DWORD length = GetEnvironmentVariableA("PERSONLIST_REFUSE", wanted, sizeof wanted);
    if (length == 0 || length >= sizeof wanted) return;
    const std::string_view text(wanted, length);
    if (text == "count") {
      counting = true;
      return;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return;
    refusedKind = kindNamed(text.substr(0, colon));
    refusedCall = std::strtoul(wanted + colon + 1, nullptr, 10);
  }
  ~Refusals() {
    if (!counting) return;
    char line[512];
    int at = std::snprintf(line, sizeof line, "calls:");
    for (int kind = 0; kind < kKinds && at > 0 && static_cast<std::size_t>(at) < sizeof line; ++kind)
      at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), " %s=%lu", kNames[kind],
                          made[kind]);
    DWORD written = 0;
    const auto bytes = static_cast<DWORD>(std::strlen(line));
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, bytes, &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
  }

  // Counts a call of `kind`, and says whether it is the one to refuse.
  bool refuses(Kind kind) { return ++made[kind] == refusedCall && kind == refusedKind; }
};

Refusals& refusals() {
  static Refusals once;
  return once;
}

}  // namespace

namespace refusing {

bool refuseFromNow(std::string_view kind, unsigned long nth) {
  Refusals& now = refusals();
  const int which = kindNamed(kind);
  if (which < 0) return false;
  now.refusedKind = which;
  now.refusedCall = nth == 0 ? 0 : now.made[which] + nth;
  return true;
}

unsigned long made(std::string_view kind) {
  const int which = kindNamed(kind);
  return which < 0 ? 0 : refusals().made[which];
}

}  // namespace refusing

namespace pages::calls {

void* reserve(std::size_t bytes) {
  if (refusals().refuses(kReserve)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool commit(void* data, std::size_t bytes) {
  if (refusals().refuses(kCommit)) {
    SetLastError(ERROR_COMMITMENT_LIMIT);
    return false;
  }
  return VirtualAlloc(data, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// A refused release leaves the reservation where it is, as a failing VirtualFree does.
void release(void* base) {
  if (!refusals().refuses(kRelease)) VirtualFree(base, 0, MEM_RELEASE);
}

bool query(const void* address, MEMORY_BASIC_INFORMATION& info) {
  if (refusals().refuses(kQuery)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return VirtualQuery(address, &info, sizeof info) != 0;
}

bool lock(void* data, std::size_t bytes) {
  if (refusals().refuses(kLock)) {
    SetLastError(ERROR_WORKING_SET_QUOTA);
    return false;
  }
  return VirtualLock(data, bytes) != FALSE;
}

void unlock(void* data, std::size_t bytes) {
  if (!refusals().refuses(kUnlock)) VirtualUnlock(data, bytes);
}

bool workingSet(SIZE_T& minimum, SIZE_T& maximum) {
  if (refusals().refuses(kWorkingSet)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum) != FALSE;
}

bool setWorkingSet(SIZE_T minimum, SIZE_T maximum) {
  if (refusals().refuses(kSetWorkingSet)) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return false;
  }
  return SetProcessWorkingSetSize(GetCurrentProcess(), minimum, maximum) != FALSE;
}

}  // namespace pages::calls
