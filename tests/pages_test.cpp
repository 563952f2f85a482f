// Page storage on any system: blocks hold what they are asked for, keep their contents as
// they grow, are written only where makeResident has reached, and refusals are values that
// leave the old block whole.
#include "platform/pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "residency.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A pattern that differs in every 8-byte word, so a lost, moved or repeated page shows.
std::uint64_t patternAt(std::size_t word) { return word * 0x9E3779B97F4A7C15ULL + 1; }

void fill(pages::Block block, std::size_t from, std::size_t to) {
  auto* words = reinterpret_cast<std::uint64_t*>(block.data);
  for (std::size_t w = from / 8; w < to / 8; ++w) words[w] = patternAt(w);
}

::testing::AssertionResult holdsPattern(pages::Block block, std::size_t bytes) {
  const auto* words = reinterpret_cast<const std::uint64_t*>(block.data);
  for (std::size_t w = 0; w < bytes / 8; ++w) {
    if (words[w] != patternAt(w)) return ::testing::AssertionFailure() << "word " << w << " of " << bytes / 8;
  }
  return ::testing::AssertionSuccess();
}

// Makes the block ready to be written from `from` to `to` (its end unless given), stretch by
// stretch, as a list does; where the system commits memory only then, writing before this would fault.
void makeWritable(pages::Block block, std::size_t from, std::size_t to = SIZE_MAX) {
  while (from < std::min(to, block.bytes)) {
    const std::size_t end = pages::makeResident(block, from);
    ASSERT_GT(end, from);
    from = end;
  }
}

TEST(Pages, TakenBlockHoldsAtLeastWhatWasAskedAndIsWritable) {
  for (std::size_t bytes : {std::size_t{1}, std::size_t{12288}, std::size_t{12289}, 3 * kMiB}) {
    const pages::Block block = pages::take(bytes);
    ASSERT_TRUE(block.granted()) << bytes;
    EXPECT_GE(block.bytes, bytes);
    makeWritable(block, 0);
    fill(block, 0, block.bytes);
    EXPECT_TRUE(holdsPattern(block, block.bytes));
    pages::giveUp(block);
  }
}

// Each step of a list's growth, from its first block of a few pages to many huge pages,
// carries every byte written so far.
TEST(Pages, GrowthKeepsTheContentsAtEveryStep) {
  const std::vector<std::size_t> steps = {12288,    24576,    48 * 1024, 64 * 1024 - 8, 64 * 1024, 256 * 1024,
                                          2 * kMiB, 3 * kMiB, 4 * kMiB,  16 * kMiB,     40 * kMiB};
  pages::Block block = pages::take(steps.front());
  ASSERT_TRUE(block.granted());
  makeWritable(block, 0);
  fill(block, 0, steps.front());
  std::size_t written = steps.front();
  for (std::size_t bytes : steps) {
    block = pages::grow(block, bytes);
    ASSERT_TRUE(block.granted()) << bytes;
    ASSERT_GE(block.bytes, bytes);
    ASSERT_TRUE(holdsPattern(block, written)) << "after growing to " << bytes;
    makeWritable(block, written);
    fill(block, written, block.bytes);
    written = block.bytes;
  }
  pages::giveUp(block);
}

TEST(Pages, GrowingToNoMoreThanTheBlockHoldsKeepsIt) {
  pages::Block block = pages::take(12288);
  ASSERT_TRUE(block.granted());
  const pages::Block same = pages::grow(block, 100);
  EXPECT_EQ(same.data, block.data);
  EXPECT_EQ(same.bytes, block.bytes);
  pages::giveUp(same);
}

// Stretch by stretch to the end of the block, from wherever the writes have got to, each
// resident as it is given where the layer makes stretches resident ahead (in small pages; the
// unit tests run once more with huge pages refused), with what was written before left as it was.
TEST(Pages, MakesStretchesResidentUpToTheEndOfTheBlock) {
  for (std::size_t bytes : {std::size_t{12288}, 3 * kMiB, 40 * kMiB}) {
    const pages::Block block = pages::take(bytes);
    ASSERT_TRUE(block.granted());
    const std::size_t written = block.bytes / 2 + 24;  // not on a page boundary
    makeWritable(block, 0, written);
    fill(block, 0, written);
    int calls = 0;
    for (std::size_t from = written; from < block.bytes; ++calls) {
      const std::size_t end = pages::makeResident(block, from);
      ASSERT_GT(end, from) << bytes;
      ASSERT_LE(end, block.bytes) << bytes;
      if (residency::madeAhead()) {
        EXPECT_TRUE(residency::isResident(block.data + from, end - from))
            << bytes << ": the stretch from " << from << " to " << end << " is not resident";
      }
      from = end;
    }
    EXPECT_LE(calls, 1 + static_cast<int>(block.bytes / 2 / (64 * 1024))) << "stretches of many pages";
    EXPECT_TRUE(holdsPattern(block, written)) << bytes;
    fill(block, written, block.bytes);
    EXPECT_TRUE(holdsPattern(block, block.bytes)) << bytes;
    pages::giveUp(block);
  }
}

TEST(Pages, RefusalsAreValuesAndLeaveTheOldBlockWhole) {
  constexpr std::size_t kImpossible = std::size_t{1} << 62;
  EXPECT_FALSE(pages::take(kImpossible).granted());
  EXPECT_FALSE(pages::take(SIZE_MAX).granted());  // rounding up to a page would wrap round
  pages::giveUp({});                              // giving up a refusal is harmless

  for (std::size_t first : {std::size_t{12288}, 4 * kMiB}) {
    pages::Block block = pages::take(first);
    ASSERT_TRUE(block.granted());
    makeWritable(block, 0);
    fill(block, 0, block.bytes);
    for (std::size_t bytes : {kImpossible, SIZE_MAX - 4096, SIZE_MAX}) {
      EXPECT_FALSE(pages::grow(block, bytes).granted()) << first << " to " << bytes;
      EXPECT_TRUE(holdsPattern(block, block.bytes)) << first << " to " << bytes;
    }
    pages::giveUp(block);
  }
}

}  // namespace
