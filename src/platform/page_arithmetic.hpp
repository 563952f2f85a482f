// The arithmetic of pages that both platforms' page layers share: sizes rounded to whole units,
// and the grid of batches on which stretches of a block are made resident. Each layer gives its
// own page: Windows x64 fixes it, Linux asks the system.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pages::detail {

// `bytes` rounded up to a whole number of `unit`s (a power of two), 0 when that is not representable.
constexpr std::size_t roundUp(std::size_t bytes, std::size_t unit) {
  if (bytes > SIZE_MAX - (unit - 1)) return 0;
  return (bytes + unit - 1) & ~(unit - 1);
}

// The stretch of a block of `blockBytes` made resident when the writes have reached `from`: from
// the page they are in to the end of that batch of a grid of whole batches, or of the block. A
// batch is whole pages of `page` bytes: a batch smaller than a page is a page.
struct Stretch {
  std::size_t start;
  std::size_t end;
};
constexpr Stretch residentStretch(std::size_t from, std::size_t batch, std::size_t blockBytes,
                                  std::size_t page) {
  const std::size_t whole = std::max(page, roundUp(batch, page));
  return {from / page * page, std::min(blockBytes, (from / whole + 1) * whole)};
}

}  // namespace pages::detail
