// Pages on Windows: a block reserves a wide range of address space once and commits
// pages inside it as it grows, so growing neither copies records nor holds two copies.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/pages.hpp"

namespace pages {
namespace {

constexpr std::size_t kPage = 4096;
// Address space reserved with each block. A reservation costs no memory, only address
// space, of which a 64-bit process has terabytes; a block that outgrows it moves by copying.
constexpr std::size_t kReserve = std::size_t{4} << 30;

// `bytes` rounded up to whole pages, 0 when that is not representable.
std::size_t roundUp(std::size_t bytes) {
  if (bytes > SIZE_MAX - (kPage - 1)) return 0;
  return (bytes + kPage - 1) & ~(kPage - 1);
}

// The reserved, not yet committed room that directly follows the block inside its own reservation.
std::size_t roomAfter(Block block) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(block.data + block.bytes, &info, sizeof info) == 0) return 0;
  if (info.AllocationBase != block.data || info.State != MEM_RESERVE) return 0;
  return info.RegionSize;
}

}  // namespace

Block take(std::size_t bytes) {
  const std::size_t committed = roundUp(bytes == 0 ? 1 : bytes);
  if (committed == 0) return {};
  void* base = VirtualAlloc(nullptr, std::max(committed, kReserve), MEM_RESERVE, PAGE_NOACCESS);
  // Where address space is short, a reservation of just the block still serves.
  if (base == nullptr) base = VirtualAlloc(nullptr, committed, MEM_RESERVE, PAGE_NOACCESS);
  if (base == nullptr) return {};
  if (VirtualAlloc(base, committed, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    VirtualFree(base, 0, MEM_RELEASE);
    return {};
  }
  return {static_cast<std::byte*>(base), committed};
}

Block grow(Block old, std::size_t bytes) {
  if (bytes <= old.bytes) return old;
  const std::size_t committed = roundUp(bytes);
  if (committed == 0) return {};

  const std::size_t extra = committed - old.bytes;
  if (extra <= roomAfter(old)) {
    // Committed pages are supplied, zeroed, on first touch: growing costs no copy.
    if (VirtualAlloc(old.data + old.bytes, extra, MEM_COMMIT, PAGE_READWRITE) == nullptr) return {};
    return {old.data, committed};
  }

  Block fresh = take(committed);
  if (!fresh.granted()) return {};
  std::memcpy(fresh.data, old.data, old.bytes);
  giveUp(old);
  return fresh;
}

void giveUp(Block block) noexcept {
  if (block.granted()) VirtualFree(block.data, 0, MEM_RELEASE);
}

}  // namespace pages
