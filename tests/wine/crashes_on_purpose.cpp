// Crashes on purpose, after saying so: the negative control for how the Windows tests run
// under Wine, where a crash must end in a failing status every time.
#include "platform/windows_api.hpp"

#include <cstdio>

int main() {
  // Reserved and never committed: the access violation a page layer's fault would cause, as
  // when a block's pages are written before they are committed. (Wine keeps the lowest pages of
  // the address space mapped, so a null pointer would not do.)
  // Read through volatile, so that the compiler cannot drop or move the store.
  int* volatile reserved = static_cast<int*>(VirtualAlloc(nullptr, 1 << 16, MEM_RESERVE, PAGE_NOACCESS));
  if (reserved == nullptr) return 0;  // not the crash it must be; the control says so
  std::puts("crashes_on_purpose: writing to a page that is not committed");
  std::fflush(stdout);
  *reserved = 1;
  std::puts("crashes_on_purpose: still running");
  return 0;
}
