// The parts of the Linux page layer that its tests reach directly, so that paths this
// kernel never takes (unaligned placement, an older kernel's refusals) run here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/page_arithmetic.hpp"
#include "platform/pages.hpp"
#include "platform/tuning.hpp"

namespace pages::detail {

using pages::PageSizes;

// What a range is over-mapped by to be sure of holding a boundary of its unit with room after it.
constexpr std::size_t slackOf(const PageSizes& sizes) { return sizes.rangeUnit() - sizes.base; }

// The sizes from what the system says: `base` from sysconf (not a power of two, or not known:
// 4 KiB), and `hugeText` as hpage_pmd_size reads ("2097152\n"); where the file cannot be read
// (kernels before 4.10, or built without transparent huge pages) nullptr, for 2 MiB. A huge page
// the layer cannot align to (not a power of two larger than the base page) is not known: then
// blocks lie in base pages and are made resident batch by batch, the slow path.
PageSizes pageSizesFrom(long base, const char* hugeText);

// Of a range of `bytes` + slackOf(sizes) mapped at `wide` (base-page aligned), what to give back
// at the head and at the tail so that what is left starts on a boundary of the range unit and
// holds `bytes`.
struct Trim {
  std::size_t head;
  std::size_t tail;
  friend bool operator==(const Trim&, const Trim&) = default;
};
constexpr Trim trimToBoundary(std::uintptr_t wide, const PageSizes& sizes) {
  const std::size_t unit = sizes.rangeUnit();
  const std::size_t head = (unit - wide % unit) % unit;
  return {head, slackOf(sizes) - head};
}

// The range a block of `bytes` lies at the start of: whole range units.
constexpr std::size_t rangeOf(std::size_t bytes, const PageSizes& sizes) {
  return roundUp(bytes, sizes.rangeUnit());
}

// Maps `bytes` of fresh anonymous pages somewhere; nullptr on refusal.
using Mapper = std::byte* (*)(std::size_t bytes, int protection);
std::byte* mapAnywhere(std::size_t bytes, int protection);

// How much free address space a list's first block is given above it to grow into: room for 2.8
// billion records, and near enough to the process's other mappings that the block mostly shares
// their upper page tables. A place a terabyte away, which would need tables of its own, ran slower
// when it was tried at a thousand and a million records; bench/results/RESULTS.md no longer holds
// that run.
constexpr std::uintptr_t kRoomToGrow = std::uintptr_t{64} << 30;
// The place kRoomToGrow below `below` (where the kernel would put a page), on a boundary of the
// range unit; 0 where less than twice that lies below, which leaves blocks where the kernel puts
// them.
constexpr std::uintptr_t placeWithRoomBelow(std::uintptr_t below, const PageSizes& sizes) {
  const std::size_t unit = sizes.rangeUnit();
  return below > 2 * kRoomToGrow ? (below - kRoomToGrow) / unit * unit : 0;
}
// This process's place, found once; and a Mapper that asks for it.
std::uintptr_t placeWithRoom();
std::byte* mapWithRoom(std::size_t bytes, int protection);

// A range of `bytes` (whole range units) that starts on a boundary of the unit, from `map`.
std::byte* mapAligned(std::size_t bytes, int protection, Mapper map, const PageSizes& sizes);

// Moves a range of `oldBytes` at `old` to `bytes` anywhere, keeping its contents; nullptr on
// refusal, with the range left as it was.
using Remapper = std::byte* (*)(std::byte* old, std::size_t oldBytes, std::size_t bytes);
std::byte* remapAnywhere(std::byte* old, std::size_t oldBytes, std::size_t bytes);

// Moves the range of `bytes` at `data` onto `target` (a mapping of as many bytes, which it
// replaces); nullptr on refusal, with both left as they were.
using Mover = std::byte* (*)(std::byte* data, std::size_t bytes, std::byte* target);
std::byte* moveOnto(std::byte* data, std::size_t bytes, std::byte* target);

// Grows a block of whole, aligned range units to `range` bytes (whole units too) with `remap`,
// and where that leaves it off a boundary of the unit, moves it with `move` onto one mapped by
// `map`.
Block growRange(Block old, std::size_t range, const PageSizes& sizes, Remapper remap, Mapper map,
                Mover move = moveOnto);

// Whether the kernel may give this process transparent huge pages at all: only where the system's
// switch (`modes`, as /sys/kernel/mm/transparent_hugepage/enabled reads: "always [madvise] never")
// has always or madvise chosen, and the process has not refused them (PR_SET_THP_DISABLE). A
// switch this layer cannot read offers none, and the layer works in small pages.
bool hugePagesOfferedBy(std::string_view modes, bool refusedToTheProcess);
// The same, asked of this kernel and process anew at each call; the layer asks once.
bool kernelOffersHugePages();

// makeResident, with whether the kernel offers huge pages and the page sizes given, so that every
// way runs in tests.
std::size_t makeResident(Block block, std::size_t from, bool hugePagesOffered, const PageSizes& sizes);

// What makeResident gives when the kernel answered a request to make [.., end) of a block of
// `whole` bytes resident with `error` (0 for success).
std::size_t residentEnd(int error, std::size_t end, std::size_t whole);

}  // namespace pages::detail
