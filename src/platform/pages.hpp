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

// Gives a block back to the system. A refused block is ignored.
void giveUp(Block block) noexcept;

}  // namespace pages
