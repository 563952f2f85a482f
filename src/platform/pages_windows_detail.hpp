// The parts of the Windows page layer that its tests reach directly, so that paths a run of the
// program never takes (a block that outgrows its reservation, a refused commit or lock) run too.
#pragma once

#include <cstddef>

#include "platform/pages.hpp"

namespace pages::detail {

// Windows x64 fixes its page at 4 KiB (and where a reservation may start, at 64 KiB), on every
// machine, so the layer states it rather than asking; its large pages need a privilege a program
// is not given by default, so the layer takes none, and blocks lie in base pages.
constexpr PageSizes kSizes{4096, 0};

// Address space reserved with each block at the least. A reservation costs no memory,
// only address space, of which a 64-bit process has terabytes; a block that outgrows it
// moves by copying into a new reservation of twice its size.
constexpr std::size_t kReserve = std::size_t{4} << 30;

// How far ahead of the writes a commit reaches: to the end of this much of the block, so that one
// commit serves four stretches (bench/results/RESULTS.md: personlist.exe's calls under Wine, and
// its time against the batched floor). The commit charge runs at most to the end of the MiB the
// writes are in, and a page past it.
constexpr std::size_t kCommitAhead = std::size_t{1} << 20;

// Commits pages that are reserved already; false when the commit charge is refused.
using Committer = bool (*)(void* data, std::size_t bytes);
bool commit(void* data, std::size_t bytes);

Block take(std::size_t bytes, std::size_t reserveAtLeast);
Block grow(Block old, std::size_t bytes, std::size_t reserveAtLeast, Committer commitPages);

// How much of a block is committed, from its start: all that can have been written.
std::size_t committedPrefix(Block block);

// Reserves `bytes` of address space; nullptr on refusal.
using Reserver = void* (*)(std::size_t bytes);
void* reserveAddressSpace(std::size_t bytes);

// Address space for a block that commits `committed` bytes now: twice that, and at least
// `atLeast`, so that it can grow in place. Where that much is refused, half as much, and so
// on down to what is committed now. A base of nullptr is a refusal.
struct Reservation {
  void* base;
  std::size_t bytes;
};
Reservation reserveRoomFor(std::size_t committed, std::size_t atLeast, Reserver reserve);

// Locks a range into the working set, which makes it resident, and lets it go again; false
// when the system refuses.
using Locker = bool (*)(void* data, std::size_t bytes);
bool lockAndUnlock(void* data, std::size_t bytes);

// Raises both bounds of the process's working set by `bytes`; false when the system refuses.
bool raiseWorkingSetBy(std::size_t bytes);

std::size_t makeResident(Block block, std::size_t from, Committer commitPages, Locker lock);

}  // namespace pages::detail
