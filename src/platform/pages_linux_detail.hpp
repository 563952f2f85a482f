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

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// What a range is over-mapped by to be sure of holding a huge-page boundary with room after it.
constexpr std::size_t kHugeSlack = kHugePage - kPage;

// Of a range of `bytes` + kHugeSlack mapped at `wide` (page-aligned), what to give back at the
// head and at the tail so that what is left starts on a huge-page boundary and holds `bytes`.
struct Trim {
  std::size_t head;
  std::size_t tail;
  friend bool operator==(const Trim&, const Trim&) = default;
};
constexpr Trim trimToHugeBoundary(std::uintptr_t wide) {
  const std::size_t head = (kHugePage - wide % kHugePage) % kHugePage;
  return {head, kHugeSlack - head};
}

// Maps `bytes` of fresh anonymous pages somewhere; nullptr on refusal.
using Mapper = std::byte* (*)(std::size_t bytes, int protection);
std::byte* mapAnywhere(std::size_t bytes, int protection);

// How much free address space a list's first block is given above it to grow into: room for
// 2.8 billion records, and near enough to the process's other mappings that the block mostly
// shares their upper page tables. A place a terabyte away, which would need tables of its own,
// ran slower when it was tried at a thousand and a million records; bench/RESULTS.md no longer
// holds that run.
constexpr std::uintptr_t kRoomToGrow = std::uintptr_t{64} << 30;
// The place kRoomToGrow below `below` (where the kernel would put a page), on a huge-page
// boundary; 0 where less than twice that lies below, which leaves blocks where the kernel puts
// them.
constexpr std::uintptr_t placeWithRoomBelow(std::uintptr_t below) {
  return below > 2 * kRoomToGrow ? (below - kRoomToGrow) / kHugePage * kHugePage : 0;
}
// This process's place, found once; and a Mapper that asks for it.
std::uintptr_t placeWithRoom();
std::byte* mapWithRoom(std::size_t bytes, int protection);

// A range of `bytes` (whole huge pages) that starts on a huge-page boundary, from `map`.
std::byte* mapHugeAligned(std::size_t bytes, int protection, Mapper map);

// Moves a range of `oldBytes` at `old` to `bytes` anywhere, keeping its contents; nullptr on
// refusal, with the range left as it was.
using Remapper = std::byte* (*)(std::byte* old, std::size_t oldBytes, std::size_t bytes);
std::byte* remapAnywhere(std::byte* old, std::size_t oldBytes, std::size_t bytes);

// Moves the range of `bytes` at `data` onto `target` (a mapping of as many bytes, which it
// replaces); nullptr on refusal, with both left as they were.
using Mover = std::byte* (*)(std::byte* data, std::size_t bytes, std::byte* target);
std::byte* moveOnto(std::byte* data, std::size_t bytes, std::byte* target);

// Grows a block of whole, aligned huge pages to `range` bytes (whole huge pages too) with
// `remap`, and where that leaves it off a huge-page boundary, moves it with `move` onto one
// mapped by `map`.
Block growHuge(Block old, std::size_t range, Remapper remap, Mapper map, Mover move = moveOnto);

// Whether the kernel may give this process transparent huge pages at all: only where the system's
// switch (`modes`, as /sys/kernel/mm/transparent_hugepage/enabled reads: "always [madvise] never")
// has always or madvise chosen, and the process has not refused them (PR_SET_THP_DISABLE). A
// switch this layer cannot read offers none, and the layer works in small pages.
bool hugePagesOfferedBy(std::string_view modes, bool refusedToTheProcess);
// The same, asked of this kernel and process anew at each call; the layer asks once.
bool kernelOffersHugePages();

// makeResident, with whether the kernel offers huge pages given, so that both ways run in tests.
std::size_t makeResident(Block block, std::size_t from, bool hugePagesOffered);

// What makeResident gives when the kernel answered a request to make [.., end) of a block of
// `whole` bytes resident with `error` (0 for success).
std::size_t residentEnd(int error, std::size_t end, std::size_t whole);

}  // namespace pages::detail
