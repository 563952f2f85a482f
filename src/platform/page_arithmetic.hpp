// The arithmetic of pages that both platforms' page layers share: the base page, sizes rounded
// to whole units, and the grid of batches on which stretches of a block are made resident.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pages::detail {

constexpr std::size_t kPage = 4096;  // the base page of x86-64, on Linux and Windows alike

// `bytes` rounded up to a whole number of `unit`s (a power of two), 0 when that is not representable.
constexpr std::size_t roundUp(std::size_t bytes, std::size_t unit = kPage) {
  if (bytes > SIZE_MAX - (unit - 1)) return 0;
  return (bytes + unit - 1) & ~(unit - 1);
}

// The stretch of a block of `blockBytes` made resident when the writes have reached `from`: from
// the page they are in to the end of that batch of a grid of whole batches, or of the block.
struct Stretch {
  std::size_t start;
  std::size_t end;
};
constexpr Stretch residentStretch(std::size_t from, std::size_t batch, std::size_t blockBytes) {
  return {from / kPage * kPage, std::min(blockBytes, (from / batch + 1) * batch)};
}

}  // namespace pages::detail
