// The Windows page layer's system calls as a test build of the program makes them: each is
// counted by its kind, and the one that PERSONLIST_REFUSE names ("commit:5", the fifth commit)
// is refused as the system refuses it when memory or a quota runs out; as the process ends, a
// last line on standard error says which calls were refused ("refused: commit#5"), so that the
// sweep can hold each run against the call it names. PERSONLIST_REFUSE=count refuses nothing and
// writes the counts there instead. A unit test linked with this file arms a refusal itself
// (refusing_calls_windows.hpp) and is told nothing. The program as shipped links
// pages_windows_calls.cpp instead, and reads no environment.
#include "refusing_calls_windows.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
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

// A line of text built up in place, as the process ends, when nothing may be asked of the heap.
struct Line {
  char text[512] = {};
  std::size_t length = 0;

  template <class... Values>
  void add(const char* format, Values... values) {
    const int wrote = std::snprintf(text + length, sizeof text - length, format, values...);
    if (wrote > 0) length = std::min(sizeof text - 1, length + static_cast<std::size_t>(wrote));
  }
  void writeToStandardError() {
    add("\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
  }
};

struct Refusals {
  int refusedKind = -1;
  unsigned long refusedCall = 0;
  bool counting = false;
  bool reporting = false;  // PERSONLIST_REFUSE named a call: say at the end which were refused
  unsigned long made[kKinds] = {};
  struct Refused {
    int kind;
    unsigned long nth;
  };
  Refused refused[8] = {};
  std::size_t refusedCount = 0;  // past the eight kept, counted only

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
    reporting = true;
  }
  ~Refusals() {
    Line line;
    if (counting) {
      line.add("calls:");
      for (int kind = 0; kind < kKinds; ++kind) line.add(" %s=%lu", kNames[kind], made[kind]);
    } else if (reporting) {
      line.add("refused:");
      for (std::size_t i = 0; i < std::min(refusedCount, std::size(refused)); ++i)
        line.add(" %s#%lu", kNames[refused[i].kind], refused[i].nth);
      if (refusedCount > std::size(refused))
        line.add(" and %lu more", static_cast<unsigned long>(refusedCount - std::size(refused)));
    } else {
      return;
    }
    line.writeToStandardError();
  }

  // Counts a call of `kind`, and says whether it is the one to refuse.
  bool refuses(Kind kind) {
    const bool refuse = ++made[kind] == refusedCall && kind == refusedKind;
    if (refuse && refusedCount++ < std::size(refused)) refused[refusedCount - 1] = {kind, made[kind]};
    return refuse;
  }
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
