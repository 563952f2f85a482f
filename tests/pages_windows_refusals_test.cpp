// The Windows page layer with its system calls refused one at a time, through the same file that
// refuses them in the refusal sweep (e2e/refusing_calls_windows.cpp): a move whose map of what
// was committed cannot be read is refused, and nothing written is lost, in the block or the list.
#include "platform/windows_api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "e2e/refusing_calls_windows.hpp"
#include "growable_array.hpp"
#include "job.hpp"
#include "person.hpp"
#include "platform/pages.hpp"
#include "platform/pages_windows_detail.hpp"

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = kKiB * kKiB;

std::byte markAt(std::size_t at) { return static_cast<std::byte>(at * 7 % 251 + 1); }

void commitAndMark(pages::Block block, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to;) {
    const std::size_t end = pages::makeResident(block, at);
    ASSERT_GT(end, at);
    at = end;
  }
  for (std::size_t at = from; at < to; ++at) block.data[at] = markAt(at);
}

::testing::AssertionResult marked(pages::Block block, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to; ++at) {
    if (block.data[at] != markAt(at)) return ::testing::AssertionFailure() << "byte " << at;
  }
  return ::testing::AssertionSuccess();
}

// A block in a reservation of twice its size, with two stretches written and a gap between them
// never committed, moves past its reservation: each query of the move refused in turn, until a
// move makes no more queries than were refused. Every refused move leaves the block whole and
// gives its fresh reservation back; the move that is let through carries both stretches.
TEST(WindowsPageRefusals, AMoveWhoseQueryIsRefusedIsRefusedAndLosesNothing) {
  constexpr std::size_t kBytes = 4 * kMiB;
  constexpr std::size_t kLater = 3 * kMiB;  // the second stretch, past the gap
  const pages::Block block = pages::detail::take(kBytes, 0);
  ASSERT_TRUE(block.granted());
  commitAndMark(block, 0, 64 * kKiB);
  commitAndMark(block, kLater, kBytes);

  unsigned long refused = 0;
  for (unsigned long nth = 1;; ++nth) {
    SCOPED_TRACE(::testing::Message() << "query " << nth << " of the move refused");
    const unsigned long queries = refusing::made("query");
    const unsigned long reserves = refusing::made("reserve");
    const unsigned long releases = refusing::made("release");
    ASSERT_TRUE(refusing::refuseFromNow("query", nth));
    const pages::Block grown = pages::detail::grow(block, 4 * kBytes, 0, pages::detail::commit);
    const bool reachedTheRefusal = refusing::made("query") - queries >= nth;
    ASSERT_TRUE(refusing::refuseFromNow("query", 0));
    if (!reachedTheRefusal) {
      ASSERT_TRUE(grown.granted()) << "a move with every query answered";
      EXPECT_NE(grown.data, block.data);
      EXPECT_TRUE(marked(grown, 0, 64 * kKiB));
      EXPECT_TRUE(marked(grown, kLater, kBytes));
      pages::giveUp(grown);
      break;
    }
    ++refused;
    ASSERT_FALSE(grown.granted()) << "the move was granted with a query refused, and the block given up";
    EXPECT_TRUE(marked(block, 0, 64 * kKiB));
    EXPECT_TRUE(marked(block, kLater, kBytes));
    EXPECT_EQ(refusing::made("reserve") - reserves, 1U) << "the move reserved its fresh room once";
    EXPECT_EQ(refusing::made("release") - releases, 1U) << "the fresh room was not given back";
  }
  EXPECT_GE(refused, 3U) << "a move past a gap asks of the stretch, the gap and the stretch after it";
}

// How much is committed for reading and writing from `from` on, in one unbroken run, up to `bytes`.
std::size_t committedFrom(const std::byte* from, std::size_t bytes) {
  std::size_t total = 0;
  while (total < bytes) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(from + total, &info, sizeof info) == 0 || info.State != MEM_COMMIT ||
        info.Protect != PAGE_READWRITE)
      break;
    total =
        static_cast<std::size_t>(static_cast<const std::byte*>(info.BaseAddress) + info.RegionSize - from);
  }
  return std::min(total, bytes);
}

// The first place the move was to commit its copy: the start of its fresh reservation.
std::byte* firstCopyAt = nullptr;
bool noteAndCommit(void* data, std::size_t bytes) {
  if (firstCopyAt == nullptr) firstCopyAt = static_cast<std::byte*>(data);
  return pages::detail::commit(data, bytes);
}

// After a move past the reservation is refused, in each way it can be (a query of the old
// block's regions, a commit of the copy), the layer is as it was before the move: it knows the
// old block's room and what of it is committed, so that it asks for neither again, and commits
// what lies past that; and a block reserved where the given-back reservation lay is not taken for
// the fresh block it held: its stretches are committed before they are written. A record left as
// the refused move left it fails one of these.
TEST(WindowsPageRefusals, ARefusedMoveLeavesTheRecordOfTheOldBlockAsItWas) {
  const std::size_t kPage = pages::pageSizes().base;
  constexpr std::size_t kBytes = 4 * kMiB;  // in a reservation of twice that
  constexpr std::size_t kWritten = 1 * kMiB;
  constexpr std::size_t kLater = 3 * kMiB;  // a stretch past a gap, so that the move asks thrice
  const struct {
    const char* kind;
    unsigned long nth;
  } refusals[] = {{"query", 2}, {"query", 3}, {"commit", 1}, {"commit", 2}};
  for (const auto& refused : refusals) {
    SCOPED_TRACE(::testing::Message() << refused.kind << " " << refused.nth << " of the move refused");
    pages::Block block = pages::detail::take(kBytes, 0);
    ASSERT_TRUE(block.granted());
    commitAndMark(block, 0, kWritten);
    commitAndMark(block, kLater, kBytes);

    firstCopyAt = nullptr;
    ASSERT_TRUE(refusing::refuseFromNow(refused.kind, refused.nth));
    const pages::Block grown = pages::detail::grow(block, 4 * kBytes, 0, noteAndCommit);
    ASSERT_TRUE(refusing::refuseFromNow(refused.kind, 0));
    ASSERT_FALSE(grown.granted()) << "the move was granted";
    ASSERT_NE(firstCopyAt, nullptr) << "the move refused before it committed its first copy";

    // The old block's room is known: a growth within its reservation asks nothing.
    const unsigned long queries = refusing::made("query");
    block = pages::detail::grow(block, 2 * kBytes, 0, pages::detail::commit);
    ASSERT_TRUE(block.granted());
    EXPECT_EQ(refusing::made("query"), queries) << "the layer asked again for the room it knew";
    // What it committed is known: a stretch inside it is not committed again.
    const unsigned long commits = refusing::made("commit");
    EXPECT_GT(pages::makeResident(block, kWritten / 2), kWritten / 2);
    EXPECT_EQ(refusing::made("commit"), commits) << "the layer committed again what it knew as committed";
    // And what lies past it is committed before the writes reach it, the page after the stretch too.
    const std::size_t end = pages::makeResident(block, kWritten);
    ASSERT_GT(end, kWritten);
    EXPECT_GT(refusing::made("commit"), commits) << "a stretch past the committed one was taken as committed";
    ASSERT_GE(committedFrom(block.data + kWritten, end + kPage - kWritten), end + kPage - kWritten);
    block.data[end + kPage - 1] = std::byte{1};
    EXPECT_TRUE(marked(block, 0, kWritten));
    EXPECT_TRUE(marked(block, kLater, kBytes));

    // Where the fresh reservation lay, a block reserved anew holds nothing committed, and the
    // layer commits its first stretch before it is written.
    void* again = VirtualAlloc(firstCopyAt, 4 * kBytes, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_EQ(again, static_cast<void*>(firstCopyAt)) << "the fresh reservation was not given back";
    const pages::Block there{firstCopyAt, 4 * kBytes};
    const unsigned long before = refusing::made("commit");
    const std::size_t first = pages::makeResident(there, 0);
    ASSERT_GT(first, 0U);
    EXPECT_GT(refusing::made("commit"), before)
        << "a block where the given-back reservation lay was taken as committed";
    ASSERT_GE(committedFrom(there.data, first), first) << "its first stretch was not committed";
    there.data[first - 1] = std::byte{1};
    VirtualFree(again, 0, MEM_RELEASE);
    pages::giveUp(block);
  }
}

// Storage whose blocks have room for twice what they hold, so that a list moves as it grows.
struct NarrowStorage {
  pages::Block take(std::size_t bytes) { return pages::detail::take(bytes, 0); }
  pages::Block grow(pages::Block old, std::size_t bytes) {
    return pages::detail::grow(old, bytes, 0, pages::detail::commit);
  }
  std::size_t makeResident(pages::Block block, std::size_t from) { return pages::makeResident(block, from); }
  void giveUp(pages::Block block) noexcept { pages::giveUp(block); }
};

// The list sees a move refused for a query as it sees any refusal: storage it cannot have, for
// the records it asked room for, with every record it holds still there, and it grows once the
// system answers again.
TEST(WindowsPageRefusals, AQueryRefusedInAMoveReachesTheListAsExhaustedMemory) {
  GrowableArray<Person, NarrowStorage> list;
  ASSERT_FALSE(list.reserve(job::kFirstCapacity));
  // The first room and its first doubling lie in the one reservation; the next growth moves.
  const std::size_t held = 2 * job::kFirstCapacity;
  for (std::size_t i = 0; i < held; ++i)
    ASSERT_FALSE(list.emplaceBack(job::kName, static_cast<std::int64_t>(i)));
  ASSERT_EQ(list.capacity(), held);

  ASSERT_TRUE(refusing::refuseFromNow("query", 1));
  const auto failure = list.emplaceBack(job::kName, std::int64_t{-1});
  ASSERT_TRUE(refusing::refuseFromNow("query", 0));
  ASSERT_TRUE(failure.has_value()) << "the growth was granted with its query refused";
  EXPECT_EQ(failure->records, 2 * held);
  EXPECT_EQ(failure->bytes, 2 * held * sizeof(Person));
  ASSERT_EQ(list.size(), held);
  for (std::size_t i = 0; i < held; ++i) ASSERT_EQ(list.view()[i].age, static_cast<std::int64_t>(i)) << i;

  ASSERT_FALSE(list.emplaceBack(job::kName, static_cast<std::int64_t>(held)));
  ASSERT_EQ(list.size(), held + 1);
  for (std::size_t i = 0; i <= held; ++i) ASSERT_EQ(list.view()[i].age, static_cast<std::int64_t>(i)) << i;
}

}  // namespace
