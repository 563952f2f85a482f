// Storage in whole pages straight from the operating system: the one place that
// knows how memory is mapped, grown and given back. One implementation per system.
//
// One thread at a time: the layer keeps no locks, and a growth may for a moment unmap address
// space it reserved (Linux), which another thread mapping at the same time could have taken.
// The program's one thread is all it serves.
#pragma once

#include <cstddef>

namespace pages {

// The largest huge page a block's range is rounded up to. A range of whole huge pages can be
// backed by them from its first record and moved by whole entries, but it maps up to a huge page
// more than its block holds, which a data limit counts as memory. The huge pages of 4 KiB and
// 16 KiB base pages (2 MiB and 32 MiB) are worth that; that of 64 KiB base pages (512 MiB) is
// larger than most blocks ever grow, and would map hundreds of MiB beside a list's first record.
constexpr std::size_t kLargestHugeRange = std::size_t{32} << 20;

// The pages the system gives, as the layer works in them: the base page, in which blocks are
// held and made resident, and the huge page, each a power of two; 0 for a huge page the system
// does not have or the layer cannot use.
struct PageSizes {
  std::size_t base;
  std::size_t huge;

  // Whether blocks lie in ranges of whole huge pages, on huge-page boundaries, so that the system
  // may back them with huge pages; else in whole base pages, which none backs.
  [[nodiscard]] constexpr bool rangesInHugePages() const { return huge > base && huge <= kLargestHugeRange; }
  // What a block's range is a whole number of, and starts on a boundary of.
  [[nodiscard]] constexpr std::size_t rangeUnit() const { return rangesInHugePages() ? huge : base; }
  friend bool operator==(const PageSizes&, const PageSizes&) = default;
};

// This system's pages, asked of it once (or, where the system fixes them, stated by its layer).
[[nodiscard]] const PageSizes& pageSizes();

// A range of pages set aside for one list. `bytes` is what the range really holds, at least
// what was asked for. Its pages may be read and written once makeResident has reached them:
// where the system charges memory only then (Windows commits it there), they are not
// before. A block with no data is a refusal.
struct Block {
  std::byte* data = nullptr;
  std::size_t bytes = 0;

  [[nodiscard]] bool granted() const { return data != nullptr; }
};

// A fresh block of at least `bytes` bytes; a refused block when none can be had.
[[nodiscard]] Block take(std::size_t bytes);

// A block of at least `bytes` bytes that starts with everything written into `old`, which is
// given up, and is ready to be written as far as `old` was. On refusal `old` is left exactly
// as it was, and still owned by the caller.
[[nodiscard]] Block grow(Block old, std::size_t bytes);

// Makes the stretch of `block` that the writes reach next, from byte `from` on, ready for
// them: charged to the process, writable and resident, in one call rather than a page fault
// per page. Gives the end of that stretch: more than `from` and at most `block.bytes`; the
// page that holds the end is writable too, so that a record that starts before the end can
// be written whole. Where the system cannot make pages resident ahead, or gains nothing by it
// (huge pages, which the first write faults in a whole huge page at a time), the stretch is only writable,
// and the writes fault its pages in as they go. 0 when the system says it has no
// memory for the stretch: the list cannot have the storage it holds.
[[nodiscard]] std::size_t makeResident(Block block, std::size_t from);

// Gives a block back to the system. A refused block is ignored.
void giveUp(Block block) noexcept;

}  // namespace pages
