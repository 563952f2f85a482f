// Pages on Windows: a block reserves a wide range of address space once and commits pages
// inside it ahead of the writes, to the end of the MiB they are in, so growing within it copies
// no record and holds no second copy, and the commit charge follows the records rather than the
// capacity. Only a block that outgrows its reservation (4 GiB at the least, far past the
// program's records) is copied, into a new one with room to grow again.
#include "platform/windows_api.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "platform/page_arithmetic.hpp"
#include "platform/pages.hpp"
#include "platform/pages_windows_calls.hpp"
#include "platform/pages_windows_detail.hpp"
#include "platform/tuning.hpp"

namespace pages {
namespace {

using detail::roundUp;
// The base page, which every block and stretch is whole pages of.
constexpr std::size_t kPage = detail::kSizes.base;
// How much one lock makes resident ahead of the writes; why this much, in tuning.hpp, which the
// native runs chose; Windows itself may differ, and no run on Windows has chosen it.
constexpr std::size_t kResidentBatch = tuning::kResidentBatch;

// What the layer knows of the block it last reserved, so that the program's one list asks the
// system neither for its room at each growth nor for a commit at each stretch: under Wine a
// query reads a byte for every page of the room, to the end of the reservation. Any other block
// is asked about as before. Taken blocks set it, a block given up clears it; one thread at a
// time (pages.hpp).
struct Known {
  std::byte* base = nullptr;
  std::size_t reserved = 0;
  std::size_t committed = 0;  // from base: all of it committed, none of the room past the block
};
Known known;

// The reserved, not yet committed room that directly follows the block inside its own reservation.
std::size_t roomAfter(Block block) {
  if (block.data == known.base) {
    assert(known.reserved >= block.bytes && "a block lies within its own reservation");
    return known.reserved - block.bytes;
  }
  MEMORY_BASIC_INFORMATION info;
  if (!calls::query(block.data + block.bytes, info)) return 0;
  if (info.AllocationBase != block.data || info.State != MEM_RESERVE) return 0;
  return info.RegionSize;
}

// A lock can hold no more than the minimum working set, which starts at 50 pages. Raising
// both bounds by one batch needs the "Increase a process working set" privilege, which
// every account holds by default, and the pseudo-handle of the process itself has the
// PROCESS_SET_QUOTA right it needs. Once, on the first batch.
bool workingSetHoldsABatch() {
  static const bool raised = detail::raiseWorkingSetBy(kResidentBatch);
  return raised;
}

}  // namespace

namespace detail {

bool raiseWorkingSetBy(std::size_t bytes) {
  SIZE_T minimum = 0;
  SIZE_T maximum = 0;
  return calls::workingSet(minimum, maximum) && calls::setWorkingSet(minimum + bytes, maximum + bytes);
}

void* reserveAddressSpace(std::size_t bytes) { return calls::reserve(bytes); }

Reservation reserveRoomFor(std::size_t committed, std::size_t atLeast, Reserver reserve) {
  std::size_t wanted = std::max(atLeast, committed <= SIZE_MAX / 2 ? 2 * committed : committed);
  for (;;) {
    if (void* base = reserve(wanted)) return {base, wanted};
    if (wanted == committed) return {nullptr, 0};
    wanted = std::max(committed, roundUp(wanted / 2, kPage));
  }
}

bool commit(void* data, std::size_t bytes) { return calls::commit(data, bytes); }

// Nothing is committed yet: makeResident commits each stretch as the writes reach it.
Block take(std::size_t bytes, std::size_t reserveAtLeast) {
  const std::size_t usable = roundUp(bytes == 0 ? 1 : bytes, kPage);
  if (usable == 0) return {};
  const Reservation room = reserveRoomFor(usable, reserveAtLeast, reserveAddressSpace);
  if (room.base == nullptr) return {};
  known = {static_cast<std::byte*>(room.base), room.bytes, 0};
  return {known.base, usable};
}

std::size_t committedPrefix(Block block) {
  MEMORY_BASIC_INFORMATION info;
  if (!block.granted() || !calls::query(block.data, info) || info.State != MEM_COMMIT) return 0;
  return std::min(block.bytes, static_cast<std::size_t>(info.RegionSize));
}

Block grow(Block old, std::size_t bytes, std::size_t reserveAtLeast, Committer commitPages) {
  if (bytes <= old.bytes) return old;
  const std::size_t usable = roundUp(bytes, kPage);
  if (usable == 0) return {};
  // Within its reservation the block just has more room to commit: nothing moves.
  if (usable - old.bytes <= roomAfter(old)) return {old.data, usable};

  // Past it, the block moves into a new reservation with room to grow again, and takes
  // along what has been written: every committed stretch of it, each to the same place. A list
  // commits from the start on, one stretch; a caller that made a stretch past a gap has written
  // there too. Where a stretch cannot be carried, because its commit is refused or the system
  // does not say what lies at an address, the move is refused: the fresh reservation is given
  // back and the old block, and the record of it, stay as they were.
  const Known before = known;
  Block fresh = take(usable, reserveAtLeast);
  if (!fresh.granted()) return {};
  const auto refuse = [&] {
    giveUp(fresh);
    known = before;
    return Block{};
  };
  std::size_t unbroken = 0;  // the committed prefix, which the record of the fresh block keeps
  for (std::size_t at = 0; at < old.bytes;) {
    MEMORY_BASIC_INFORMATION info;
    if (!calls::query(old.data + at, info)) return refuse();
    const auto regionStart = static_cast<std::size_t>(static_cast<std::byte*>(info.BaseAddress) - old.data);
    const std::size_t end = std::min(old.bytes, regionStart + static_cast<std::size_t>(info.RegionSize));
    assert(regionStart <= at && end > at && "the region the system reports holds the address asked about");
    if (info.State == MEM_COMMIT) {
      if (!commitPages(fresh.data + at, end - at)) return refuse();
      std::memcpy(fresh.data + at, old.data + at, end - at);
      if (unbroken == at) unbroken = end;
    }
    at = end;
  }
  known.committed = unbroken;  // take() made the fresh block the known one
  giveUp(old);
  return fresh;
}

bool lockAndUnlock(void* data, std::size_t bytes) {
  if (!workingSetHoldsABatch() || !calls::lock(data, bytes)) return false;
  calls::unlock(data, bytes);
  return true;
}

std::size_t makeResident(Block block, std::size_t from, Committer commitPages, Locker lock) {
  const auto [start, end] = residentStretch(from, kResidentBatch, block.bytes, kPage);
  // The page after the stretch is committed with it, for the record that starts before the
  // end and runs on past it. The commit charge is what Windows refuses when memory runs out,
  // so a refused commit is exhausted memory; but where the commit ahead is refused, the stretch
  // alone may still be had. Committing a page twice charges it once.
  const std::size_t writable = std::min(block.bytes, end + kPage);
  const bool isKnown = block.data == known.base;
  if (!isKnown || known.committed < writable) {
    std::size_t ahead = std::min(block.bytes, roundUp(end, kCommitAhead) + kPage);
    if (!commitPages(block.data + start, ahead - start)) {
      if (ahead == writable || !commitPages(block.data + start, writable - start)) return 0;
      ahead = writable;
    }
    // The known stretch grows only where it runs on unbroken from the block's start.
    if (isKnown && start <= known.committed) known.committed = ahead;
  }
  // A refused lock means only that the working set cannot hold the batch now (a quota, a
  // privilege withheld): the pages are committed, and the writes fault them in as they go.
  static_cast<void>(lock(block.data + start, end - start));
  return end;
}

}  // namespace detail

const PageSizes& pageSizes() { return detail::kSizes; }

Block take(std::size_t bytes) { return detail::take(bytes, detail::kReserve); }

Block grow(Block old, std::size_t bytes) {
  return detail::grow(old, bytes, detail::kReserve, detail::commit);
}

std::size_t makeResident(Block block, std::size_t from) {
  return detail::makeResident(block, from, detail::commit, detail::lockAndUnlock);
}

void giveUp(Block block) noexcept {
  if (block.data == known.base) known = {};
  if (block.granted()) calls::release(block.data);
}

}  // namespace pages
