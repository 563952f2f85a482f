// Page storage on Linux: large ranges lie on huge-page boundaries in whole huge
// pages, carry the huge-page advice through every move, and small ones stay small.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/pages.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kHugePage = 2 * kMiB;

bool isAligned(const void* address, std::size_t unit) {
  return reinterpret_cast<std::uintptr_t>(address) % unit == 0;
}

// The VmFlags line of /proc/self/smaps for the mapping that starts at `start`.
std::string vmFlagsOf(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  const auto wanted = reinterpret_cast<std::uintptr_t>(start);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> from >> dash >> to && dash == '-') inside = from <= wanted && wanted < to;
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return {};
}

bool hugePagesCanBeAdvised() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(enabled, modes);
  return !modes.empty() && modes.find("[never]") == std::string::npos;
}

TEST(LinuxPages, LargeRangesAreWholeAlignedHugePagesAcrossEveryGrowth) {
  pages::Block block = pages::take(12288);
  ASSERT_TRUE(block.granted());
  EXPECT_EQ(block.bytes, 12288U);  // a small block is not rounded to huge pages
  for (std::size_t bytes : {kMiB / 4, 3 * kMiB, 8 * kMiB, 40 * kMiB, 96 * kMiB}) {
    block = pages::grow(block, bytes);
    ASSERT_TRUE(block.granted());
    EXPECT_TRUE(isAligned(block.data, kHugePage)) << bytes;
    EXPECT_EQ(block.bytes % kHugePage, 0U) << bytes;
    if (hugePagesCanBeAdvised()) {
      EXPECT_NE(vmFlagsOf(block.data).find(" hg"), std::string::npos)
          << bytes << ": " << vmFlagsOf(block.data);
    }
  }
  pages::giveUp(block);
}

TEST(LinuxPages, ATakenLargeBlockIsAlignedToo) {
  const pages::Block block = pages::take(5 * kMiB);
  ASSERT_TRUE(block.granted());
  EXPECT_TRUE(isAligned(block.data, kHugePage));
  EXPECT_EQ(block.bytes, 6 * kMiB);
  pages::giveUp(block);
}

}  // namespace
