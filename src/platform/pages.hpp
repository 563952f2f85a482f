// Storage in whole pages straight from the operating system: the one place that
// knows how memory is mapped, grown and given back. One implementation per system.
#pragma once

#include <cstddef>

namespace pages {

// A range of readable, writable pages. `bytes` is what the range really holds,
// at least what was asked for. A block with no data is a refusal.
struct Block {
  std::byte* data = nullptr;
  std::size_t bytes = 0;

  [[nodiscard]] bool granted() const { return data != nullptr; }
};

// A fresh block of at least `bytes` bytes; a refused block when none can be had.
[[nodiscard]] Block take(std::size_t bytes);

// A block of at least `bytes` bytes that starts with the whole content of `old`,
// which is given up. On refusal `old` is left exactly as it was, and still owned by the caller.
[[nodiscard]] Block grow(Block old, std::size_t bytes);

// Makes the stretch of `block` that the writes reach next, from byte `from` on, resident
// ahead of them, in one call rather than a page fault per page. Gives the end of that
// stretch: more than `from` and at most `block.bytes`. Where the system cannot do this, it
// gives `block.bytes`, and the writes fault their pages in as they go. 0 when the system
// says it has no memory to make resident: the list cannot have the storage it holds.
[[nodiscard]] std::size_t makeResident(Block block, std::size_t from);

// Gives a block back to the system. A refused block is ignored.
void giveUp(Block block) noexcept;

}  // namespace pages
