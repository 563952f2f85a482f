// Residency on Windows: a committed page is charged to the process and written without a fault of
// the layer's to come; VirtualQuery says which pages are.
#include "platform/windows_api.hpp"

#include "residency.hpp"

namespace residency {

bool madeAhead() { return true; }

// Region by region, since a query can cost a read of every page of its region (under Wine).
bool isResident(const std::byte* from, std::size_t bytes) {
  for (const std::byte* at = from; at < from + bytes;) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(at, &info, sizeof info) == 0 || info.State != MEM_COMMIT ||
        info.Protect != PAGE_READWRITE)
      return false;
    at = static_cast<const std::byte*>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

}  // namespace residency
