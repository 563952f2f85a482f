// Page storage on Windows: a block that outgrows its reservation moves into one with room
// to grow again, a reservation that is refused is asked for again smaller, and a refused
// lock leaves the writes to fault their pages in.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/pages.hpp"
#include "platform/pages_windows_detail.hpp"

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = kKiB * kKiB;

// Address space reserved for the block, whether committed or not.
std::size_t reservationOf(pages::Block block) {
  std::size_t total = 0;
  for (const std::byte* at = block.data;;) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(at, &info, sizeof info) == 0 || info.AllocationBase != block.data) return total;
    total += info.RegionSize;
    at += info.RegionSize;
  }
}

void fill(pages::Block block, std::size_t from) {
  for (std::size_t i = from; i < block.bytes; ++i) block.data[i] = static_cast<std::byte>(i * 7 + 1);
}

::testing::AssertionResult holds(pages::Block block, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    if (block.data[i] != static_cast<std::byte>(i * 7 + 1))
      return ::testing::AssertionFailure() << "byte " << i;
  }
  return ::testing::AssertionSuccess();
}

TEST(WindowsPages, ABlockPastItsReservationMovesIntoOneWithRoomToGrow) {
  constexpr std::size_t kReserve = 64 * kKiB;
  pages::Block block = pages::detail::take(12 * kKiB, kReserve);
  ASSERT_TRUE(block.granted());
  EXPECT_EQ(reservationOf(block), kReserve);
  fill(block, 0);

  // Inside the reservation: committed where it lies.
  std::byte* const first = block.data;
  block = pages::detail::grow(block, 48 * kKiB, kReserve);
  ASSERT_TRUE(block.granted());
  EXPECT_EQ(block.data, first);
  EXPECT_TRUE(holds(block, 12 * kKiB));
  fill(block, 12 * kKiB);

  // Past it: copied into a new reservation of twice what it commits.
  block = pages::detail::grow(block, 100 * kKiB, kReserve);
  ASSERT_TRUE(block.granted());
  EXPECT_NE(block.data, first);
  EXPECT_TRUE(holds(block, 48 * kKiB));
  EXPECT_EQ(reservationOf(block), 2 * block.bytes);
  fill(block, 48 * kKiB);

  // So the next growths stay where it is, until that room is used up too.
  std::byte* const second = block.data;
  for (std::size_t bytes : {150 * kKiB, 200 * kKiB}) {
    const std::size_t before = block.bytes;
    block = pages::detail::grow(block, bytes, kReserve);
    ASSERT_TRUE(block.granted());
    EXPECT_EQ(block.data, second) << bytes;
    EXPECT_TRUE(holds(block, before)) << bytes;
    fill(block, before);
  }
  pages::giveUp(block);
}

// A reserver that refuses more than a set size, and notes every request.
std::size_t refuseAbove = 0;
std::vector<std::size_t> requests;

void* reserveUpTo(std::size_t bytes) {
  requests.push_back(bytes);
  return bytes > refuseAbove ? nullptr : pages::detail::reserveAddressSpace(bytes);
}

TEST(WindowsPages, AReservationRefusedIsAskedForAgainHalvedDownToWhatIsCommitted) {
  struct Case {
    std::size_t committed;
    std::size_t atLeast;
    std::size_t refuseAbove;
    std::vector<std::size_t> requests;  // the last one granted, unless it is the committed size refused
    bool granted;
  };
  const Case cases[] = {
      {12 * kKiB, 64 * kKiB, SIZE_MAX, {64 * kKiB}, true},  // the floor
      {12 * kKiB, 16 * kKiB, SIZE_MAX, {24 * kKiB}, true},  // twice the commit
      {12 * kKiB, 16 * kMiB, 1 * kMiB, {16 * kMiB, 8 * kMiB, 4 * kMiB, 2 * kMiB, 1 * kMiB}, true},
      {400 * kKiB,
       1 * kMiB,
       500 * kKiB,
       {1 * kMiB, 512 * kKiB, 400 * kKiB},
       true},  // no lower than the commit
      {400 * kKiB, 1 * kMiB, 0, {1 * kMiB, 512 * kKiB, 400 * kKiB}, false},
  };
  for (const Case& c : cases) {
    refuseAbove = c.refuseAbove;
    requests.clear();
    void* base = pages::detail::reserveRoomFor(c.committed, c.atLeast, reserveUpTo);
    EXPECT_EQ(base != nullptr, c.granted) << c.committed << " at least " << c.atLeast;
    EXPECT_EQ(requests, c.requests) << c.committed << " at least " << c.atLeast;
    if (base != nullptr) VirtualFree(base, 0, MEM_RELEASE);
  }
}

TEST(WindowsPages, ALockRefusedLeavesTheWholeBlockToFirstTouch) {
  const pages::Block block = pages::take(8 * kMiB);
  ASSERT_TRUE(block.granted());
  const auto refuse = [](void*, std::size_t) { return false; };
  EXPECT_EQ(pages::detail::makeResident(block, 4096, refuse), block.bytes);

  // The real lock, with the working set raised for it, makes a stretch resident.
  const std::size_t end = pages::detail::makeResident(block, 4096, pages::detail::lockAndUnlock);
  EXPECT_GT(end, 4096U);
  EXPECT_LT(end, block.bytes);
  pages::giveUp(block);
}

}  // namespace
