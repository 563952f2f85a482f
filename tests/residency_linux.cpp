// Residency on Linux: mincore says which pages are in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/pages_linux_detail.hpp"
#include "residency.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace residency {

bool madeAhead() {
  if (pages::detail::kernelOffersHugePages()) return false;
  // A kernel before 5.14 refuses the call with EINVAL, and the layer leaves the writes to fault.
  const std::size_t page = pages::pageSizes().base;
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool known = madvise(probe, page, MADV_POPULATE_WRITE) == 0 || errno != EINVAL;
  munmap(probe, page);
  return known;
}

bool isResident(const std::byte* from, std::size_t bytes) {
  const std::uintptr_t page = pages::pageSizes().base;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(from) / page * page;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(from) + bytes;
  std::vector<unsigned char> resident((end - start + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(start), end - start, resident.data()) != 0) return false;
  return std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
}

}  // namespace residency
