// Pages on Windows: a block reserves a wide range of address space once and commits
// pages inside it as it grows, so growing neither copies records nor holds two copies.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/pages.hpp"
#include "platform/pages_windows_detail.hpp"

namespace pages {
namespace {

constexpr std::size_t kPage = 4096;
// How much one lock makes resident ahead of the writes. The system zeroes each page it
// supplies, so the batch is kept well inside the processor's L2 cache, where those lines
// still are when the records are written over them. Measured under Wine with the floor
// executables of bench/ (12 alternating runs each): 256 KiB batches ran 0.94x the time of
// faulting each page on first touch, 1 MiB 1.06x and 8 MiB 1.21x. Windows itself may
// differ; only Wine could be measured here.
constexpr std::size_t kResidentBatch = std::size_t{256} << 10;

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

// A lock can hold no more than the minimum working set, which starts at 50 pages. Raising
// both bounds by one batch needs the "Increase a process working set" privilege, which
// every account holds by default, and the pseudo-handle of the process itself has the
// PROCESS_SET_QUOTA right it needs. Once, on the first batch.
bool workingSetHoldsABatch() {
  static const bool raised = [] {
    SIZE_T minimum = 0;
    SIZE_T maximum = 0;
    HANDLE self = GetCurrentProcess();
    return GetProcessWorkingSetSize(self, &minimum, &maximum) != FALSE &&
           SetProcessWorkingSetSize(self, minimum + kResidentBatch, maximum + kResidentBatch) != FALSE;
  }();
  return raised;
}

}  // namespace

namespace detail {

void* reserveAddressSpace(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

void* reserveRoomFor(std::size_t committed, std::size_t atLeast, Reserver reserve) {
  std::size_t wanted = std::max(atLeast, committed <= SIZE_MAX / 2 ? 2 * committed : committed);
  for (;;) {
    if (void* base = reserve(wanted)) return base;
    if (wanted == committed) return nullptr;
    wanted = std::max(committed, roundUp(wanted / 2));
  }
}

Block take(std::size_t bytes, std::size_t reserveAtLeast) {
  const std::size_t committed = roundUp(bytes == 0 ? 1 : bytes);
  if (committed == 0) return {};
  void* base = reserveRoomFor(committed, reserveAtLeast, reserveAddressSpace);
  if (base == nullptr) return {};
  if (VirtualAlloc(base, committed, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    VirtualFree(base, 0, MEM_RELEASE);
    return {};
  }
  return {static_cast<std::byte*>(base), committed};
}

Block grow(Block old, std::size_t bytes, std::size_t reserveAtLeast) {
  if (bytes <= old.bytes) return old;
  const std::size_t committed = roundUp(bytes);
  if (committed == 0) return {};

  const std::size_t extra = committed - old.bytes;
  if (extra <= roomAfter(old)) {
    // Committed pages are supplied, zeroed, on first touch: growing costs no copy.
    if (VirtualAlloc(old.data + old.bytes, extra, MEM_COMMIT, PAGE_READWRITE) == nullptr) return {};
    return {old.data, committed};
  }

  // Past its reservation: the block moves into a new one with room to grow again.
  Block fresh = take(committed, reserveAtLeast);
  if (!fresh.granted()) return {};
  std::memcpy(fresh.data, old.data, old.bytes);
  giveUp(old);
  return fresh;
}

bool lockAndUnlock(void* data, std::size_t bytes) {
  if (!workingSetHoldsABatch() || VirtualLock(data, bytes) == FALSE) return false;
  VirtualUnlock(data, bytes);
  return true;
}

std::size_t makeResident(Block block, std::size_t from, Locker lock) {
  // Stretches lie on a grid of whole batches.
  const std::size_t start = from / kPage * kPage;
  const std::size_t end = std::min(block.bytes, (from / kResidentBatch + 1) * kResidentBatch);
  // The commit has been charged already, when the block grew, so a refused lock never means
  // the memory is not there: only that the working set cannot hold the batch now (a quota,
  // a privilege withheld). The writes then fault the rest of the block in as they go.
  return lock(block.data + start, end - start) ? end : block.bytes;
}

}  // namespace detail

Block take(std::size_t bytes) { return detail::take(bytes, detail::kReserve); }

Block grow(Block old, std::size_t bytes) { return detail::grow(old, bytes, detail::kReserve); }

std::size_t makeResident(Block block, std::size_t from) {
  return detail::makeResident(block, from, detail::lockAndUnlock);
}

void giveUp(Block block) noexcept {
  if (block.granted()) VirtualFree(block.data, 0, MEM_RELEASE);
}

}  // namespace pages
