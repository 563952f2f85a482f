// Page storage on Windows: memory is committed stretch by stretch as the writes reach it, a
// block that outgrows its reservation moves into one with room to grow again and gives the old
// one back, a reservation that is refused is asked for again smaller, a refused commit is
// exhausted memory, and a refused lock leaves the writes to fault their pages in.
#include "platform/windows_api.hpp"

#include <gtest/gtest.h>
#include <psapi.h>

#include <cstdint>
#include <vector>

#include "platform/page_arithmetic.hpp"
#include "platform/pages.hpp"
#include "platform/pages_windows_detail.hpp"
#include "platform/tuning.hpp"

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

// Commits and fills the block from `from` to its end, stretch by stretch, as a list does.
void fill(pages::Block block, std::size_t from) {
  for (std::size_t at = from; at < block.bytes;) {
    const std::size_t end = pages::makeResident(block, at);
    ASSERT_GT(end, at);
    at = end;
  }
  for (std::size_t i = from; i < block.bytes; ++i) block.data[i] = static_cast<std::byte>(i * 7 + 1);
}

bool isFree(const void* address) {
  MEMORY_BASIC_INFORMATION info;
  return VirtualQuery(address, &info, sizeof info) != 0 && info.State == MEM_FREE;
}

bool refuseToCommit(void*, std::size_t) { return false; }
void* refusedCommitAt = nullptr;
bool noteAndRefuseCommit(void* data, std::size_t) {
  refusedCommitAt = data;
  return false;
}
bool refuseToLock(void*, std::size_t) { return false; }

// Whether this runs under Wine, which keeps no working-set bounds of its own.
bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What only Windows itself can show: under Wine the test is skipped, with the reason; on Windows
// the same condition fails it, so that a test meant to show a fault there cannot pass by skipping.
#define SKIP_UNDER_WINE_ELSE_FAIL(reason)    \
  do {                                       \
    if (underWine()) GTEST_SKIP() << reason; \
    FAIL() << reason;                        \
  } while (false)

::testing::AssertionResult holds(pages::Block block, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    if (block.data[i] != static_cast<std::byte>(i * 7 + 1))
      return ::testing::AssertionFailure() << "byte " << i;
  }
  return ::testing::AssertionSuccess();
}

std::size_t commits = 0;
bool countAndCommit(void* data, std::size_t bytes) {
  ++commits;
  return pages::detail::commit(data, bytes);
}
// Grants no commit longer than one stretch and the page after it.
bool commitNoMoreThanAStretch(void* data, std::size_t bytes) {
  return bytes <= pages::tuning::kResidentBatch + 4 * kKiB && pages::detail::commit(data, bytes);
}

// Nothing is charged before the writes reach it: when they reach a stretch that is not yet
// committed, the block commits on to the end of that MiB of it and the page after, so that one
// commit serves the stretches that follow there, and the charge runs no further ahead.
TEST(WindowsPages, CommitsAheadOfTheWritesToTheEndOfTheirMiB) {
  constexpr std::size_t kPage = 4 * kKiB;
  constexpr std::size_t kAhead = pages::detail::kCommitAhead;
  const pages::Block block = pages::take(64 * kMiB);
  ASSERT_TRUE(block.granted());
  EXPECT_EQ(pages::detail::committedPrefix(block), 0U) << "a fresh block commits nothing";
  commits = 0;
  std::size_t stretches = 0;
  for (std::size_t at = 0; at < 4 * kAhead + 2 * kPage; ++stretches) {
    const std::size_t end =
        pages::detail::makeResident(block, at, countAndCommit, pages::detail::lockAndUnlock);
    ASSERT_GT(end, at);
    const std::size_t committed = pages::detail::committedPrefix(block);
    EXPECT_GE(committed, end + kPage) << "the page after the stretch is not writable, at " << at;
    EXPECT_LE(committed, pages::detail::roundUp(end, kAhead) + kPage) << "committed too far ahead, at " << at;
    block.data[end + kPage - 1] = std::byte{1};  // a record that runs on past the stretch
    at = end + 16;                               // after the record that ran on
  }
  EXPECT_EQ(commits, 5U) << "commits for " << stretches << " stretches in four MiB and a little";
  pages::giveUp(block);
}

// Where a commit that reaches ahead is refused, the stretch itself may still be had.
TEST(WindowsPages, ACommitAheadRefusedStillCommitsTheStretch) {
  const pages::Block block = pages::take(64 * kMiB);
  ASSERT_TRUE(block.granted());
  const std::size_t end =
      pages::detail::makeResident(block, 0, commitNoMoreThanAStretch, pages::detail::lockAndUnlock);
  ASSERT_EQ(end, pages::tuning::kResidentBatch);
  ASSERT_EQ(pages::detail::committedPrefix(block), end + 4 * kKiB);
  block.data[end + 4 * kKiB - 1] = std::byte{1};
  pages::giveUp(block);
}

TEST(WindowsPages, ARefusedCommitIsExhaustedMemoryAndLeavesTheBlockAsItWas) {
  // Room for 256 KiB, in a reservation of twice that.
  const pages::Block block = pages::detail::take(256 * kKiB, 0);
  ASSERT_TRUE(block.granted());
  fill({block.data, 128 * kKiB}, 0);
  EXPECT_EQ(pages::detail::makeResident(block, 128 * kKiB, refuseToCommit, pages::detail::lockAndUnlock), 0U);
  EXPECT_TRUE(holds(block, 128 * kKiB));

  // Past its reservation, a block whose copy cannot be committed stays where it is, and the
  // reservation taken for the copy is given back.
  refusedCommitAt = nullptr;
  EXPECT_FALSE(pages::detail::grow(block, 1 * kMiB, 0, noteAndRefuseCommit).granted());
  ASSERT_NE(refusedCommitAt, nullptr) << "the copy was to be committed in a fresh reservation";
  EXPECT_NE(refusedCommitAt, static_cast<void*>(block.data));
  EXPECT_TRUE(isFree(refusedCommitAt)) << "the reservation for the refused copy is still held";
  EXPECT_TRUE(holds(block, 128 * kKiB));
  EXPECT_EQ(pages::detail::committedPrefix(block), 128 * kKiB);
  pages::giveUp(block);
}

TEST(WindowsPages, ABlockPastItsReservationMovesIntoOneWithRoomToGrow) {
  constexpr std::size_t kReserve = 64 * kKiB;
  pages::Block block = pages::detail::take(12 * kKiB, kReserve);
  ASSERT_TRUE(block.granted());
  EXPECT_EQ(reservationOf(block), kReserve);
  fill(block, 0);

  // Inside the reservation: more room where it lies, not yet committed.
  std::byte* const first = block.data;
  block = pages::detail::grow(block, 48 * kKiB, kReserve, pages::detail::commit);
  ASSERT_TRUE(block.granted());
  EXPECT_EQ(block.data, first);
  EXPECT_TRUE(holds(block, 12 * kKiB));
  fill(block, 12 * kKiB);

  // Past it: copied into a new reservation of twice its size, which commits just what it
  // copied, and the old reservation is given back.
  block = pages::detail::grow(block, 100 * kKiB, kReserve, pages::detail::commit);
  ASSERT_TRUE(block.granted());
  EXPECT_NE(block.data, first);
  EXPECT_TRUE(isFree(first));
  EXPECT_TRUE(holds(block, 48 * kKiB));
  EXPECT_EQ(pages::detail::committedPrefix(block), 48 * kKiB);
  EXPECT_EQ(reservationOf(block), 2 * block.bytes);
  fill(block, 48 * kKiB);

  // So the next growths stay where it is, until that room is used up too.
  std::byte* const second = block.data;
  for (std::size_t bytes : {150 * kKiB, 200 * kKiB}) {
    const std::size_t before = block.bytes;
    block = pages::detail::grow(block, bytes, kReserve, pages::detail::commit);
    ASSERT_TRUE(block.granted());
    EXPECT_EQ(block.data, second) << bytes;
    EXPECT_TRUE(holds(block, before)) << bytes;
    fill(block, before);
  }
  pages::giveUp(block);
}

// The edge of a reservation: a growth to exactly its end stays where the block lies, and one
// page more moves the block; either way every page of it can be committed and written.
TEST(WindowsPages, ABlockGrowsInPlaceToTheEndOfItsReservationAndMovesOnePagePastIt) {
  constexpr std::size_t kReserve = 256 * kKiB;
  constexpr std::size_t kPage = 4 * kKiB;
  for (const std::size_t past : {std::size_t{0}, kPage}) {
    pages::Block block = pages::detail::take(12 * kKiB, kReserve);
    ASSERT_TRUE(block.granted());
    ASSERT_EQ(reservationOf(block), kReserve);
    fill(block, 0);
    std::byte* const first = block.data;
    block = pages::detail::grow(block, kReserve + past, kReserve, pages::detail::commit);
    ASSERT_TRUE(block.granted()) << past;
    if (past == 0) {
      EXPECT_EQ(block.data, first) << "moved though it fits its reservation";
    } else {
      EXPECT_NE(block.data, first) << "claims a page past its own reservation";
      EXPECT_TRUE(isFree(first));
    }
    EXPECT_TRUE(holds(block, 12 * kKiB)) << past;
    fill(block, 12 * kKiB);
    EXPECT_TRUE(holds(block, block.bytes)) << past;
    pages::giveUp(block);
  }
}

// The program's own blocks are taken with room ahead: a list grows where it lies through
// every doubling up to its reservation, without a copy, and holds one copy of its records.
TEST(WindowsPages, ATakenBlockGrowsWhereItLiesThroughEveryDoublingUpToItsReservation) {
  pages::Block block = pages::take(12 * kKiB);
  ASSERT_TRUE(block.granted());
  std::byte* const first = block.data;
  for (std::size_t bytes = 24 * kKiB; bytes <= 512 * kMiB; bytes *= 2) {
    block = pages::grow(block, bytes);
    ASSERT_TRUE(block.granted()) << bytes;
    EXPECT_EQ(block.data, first) << "moved at a growth to " << bytes;
  }
  pages::giveUp(block);
}

// A block grows in place only into its own reservation: another allocation's reservation that
// begins right where the block ends is no room to grow, and the block moves instead.
TEST(WindowsPages, ABlockDoesNotGrowIntoAReservationThatFollowsItsOwn) {
  constexpr std::size_t kSize = 64 * kKiB;  // the allocation granularity, so both lie end to end
  // Two reservations end to end, in a range found free a moment before: another thread may
  // take it meanwhile, so the pair is sought again a few times.
  std::byte* own = nullptr;
  std::byte* next = nullptr;
  for (int attempt = 0; attempt < 8 && next == nullptr; ++attempt) {
    void* room = VirtualAlloc(nullptr, 2 * kSize, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(room, nullptr);
    VirtualFree(room, 0, MEM_RELEASE);
    own = static_cast<std::byte*>(VirtualAlloc(room, kSize, MEM_RESERVE, PAGE_NOACCESS));
    if (own == nullptr) continue;
    next = static_cast<std::byte*>(VirtualAlloc(own + kSize, kSize, MEM_RESERVE, PAGE_NOACCESS));
    if (next == nullptr) VirtualFree(own, 0, MEM_RELEASE);
  }
  ASSERT_NE(next, nullptr) << "no two reservations end to end in eight tries";

  pages::Block block{own, kSize};
  fill(block, 0);
  const pages::Block grown = pages::detail::grow(block, 2 * kSize, 0, pages::detail::commit);
  ASSERT_TRUE(grown.granted());
  EXPECT_NE(grown.data, own) << "grew into the reservation that follows its own";
  EXPECT_TRUE(holds(grown, kSize));
  MEMORY_BASIC_INFORMATION info;
  ASSERT_NE(VirtualQuery(next, &info, sizeof info), 0U);
  EXPECT_EQ(info.AllocationBase, next);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_RESERVE)) << "the other reservation was committed into";
  pages::giveUp(grown);
  VirtualFree(next, 0, MEM_RELEASE);
}

// A stretch made resident is in the working set, and locked no longer: the lock only brings the
// pages in, and pages left locked would stay in memory for as long as the block lives. The page
// after the stretch, committed with it and written here, shows whether the system can say.
TEST(WindowsPages, AResidentStretchIsInTheWorkingSetAndNotLocked) {
  constexpr std::size_t kPage = 4 * kKiB;
  // Where the system refuses this process the lock, the layer leaves the stretch to first
  // touch (ALockRefusedLeavesTheStretchToFirstTouch), and there is nothing resident to see.
  {
    const pages::Block probe = pages::take(pages::tuning::kResidentBatch);
    ASSERT_TRUE(probe.granted());
    ASSERT_TRUE(pages::detail::commit(probe.data, probe.bytes));
    const bool lockable = pages::detail::lockAndUnlock(probe.data, probe.bytes);
    const DWORD refusal = GetLastError();
    pages::giveUp(probe);
    if (!lockable) SKIP_UNDER_WINE_ELSE_FAIL("the layer could not lock one batch (error " << refusal << ")");
  }
  const pages::Block block = pages::take(8 * kMiB);
  ASSERT_TRUE(block.granted());
  const std::size_t end = pages::makeResident(block, 0);
  ASSERT_GT(end, 0U);
  block.data[end] = std::byte{1};
  std::vector<PSAPI_WORKING_SET_EX_INFORMATION> queried(end / kPage + 1);
  for (std::size_t i = 0; i < queried.size(); ++i) queried[i].VirtualAddress = block.data + i * kPage;
  const auto bytes = static_cast<DWORD>(queried.size() * sizeof queried[0]);
  const bool answered = QueryWorkingSetEx(GetCurrentProcess(), queried.data(), bytes) != FALSE;
  const DWORD error = GetLastError();
  pages::giveUp(block);
  if (!answered) SKIP_UNDER_WINE_ELSE_FAIL("QueryWorkingSetEx is not answered here (error " << error << ")");
  if (!queried.back().VirtualAttributes.Valid)
    SKIP_UNDER_WINE_ELSE_FAIL("a page just written is not shown in the working set");
  queried.pop_back();
  std::size_t valid = 0;
  std::size_t locked = 0;
  for (const auto& page : queried) {
    valid += page.VirtualAttributes.Valid;
    locked += page.VirtualAttributes.Locked;
  }
  EXPECT_EQ(valid, queried.size()) << "pages of the stretch not resident";
  if (underWine())
    GTEST_SKIP() << "Wine reports no page as locked: a stretch left locked shows on Windows only";
  EXPECT_EQ(locked, 0U) << "pages of the stretch still locked";
}

// How much is committed from `at` on in the block, in one unbroken run.
std::size_t committedFrom(pages::Block block, std::size_t at) {
  std::size_t total = 0;
  while (at + total < block.bytes) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(block.data + at + total, &info, sizeof info) == 0 || info.State != MEM_COMMIT) break;
    total += static_cast<std::size_t>(static_cast<std::byte*>(info.BaseAddress) + info.RegionSize -
                                      (block.data + at + total));
  }
  return std::min(total, block.bytes - at);
}

// The record the layer keeps of the block it reserved last, as a second caller meets it: two
// blocks alive at once, given up and grown in any order, stretches asked for past a gap. Each
// case is a run of steps over blocks 0 and 1; after each stretch, that stretch and the page after
// it must be committed and are written, and every stretch written before is still there, across
// moves, with what was written in it. Commits are counted where a case says how many it takes.
enum class Op { Take, TakeSmall, Grow, Resident, GiveUp, Commits };
struct Step {
  Op op;
  int block;
  std::size_t at;  // bytes to take or grow to; where a stretch starts; the commits expected
};
struct RecordCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(WindowsPages, TheRecordOfTheLastBlockHoldsWithTwoBlocksAliveAndStretchesOutOfOrder) {
  constexpr std::size_t kPage = 4 * kKiB;
  constexpr std::size_t kBatch = pages::tuning::kResidentBatch;
  constexpr std::size_t kAhead = pages::detail::kCommitAhead;
  const RecordCase cases[] = {
      {"a block taken after another has made stretches resident commits its own",
       {{Op::Take, 0, 64 * kMiB},
        {Op::Resident, 0, 0},
        {Op::Resident, 0, 3 * kAhead},
        {Op::Take, 1, 64 * kMiB},
        {Op::Resident, 1, 0},
        {Op::Resident, 1, kBatch}}},
      {"the older of two blocks alive still commits, and leaves the newer's record alone",
       {{Op::Take, 0, 64 * kMiB},
        {Op::Take, 1, 64 * kMiB},
        {Op::Resident, 1, 0},
        {Op::Resident, 1, 2 * kAhead},
        {Op::Resident, 0, 0},
        {Op::Resident, 0, 8 * kAhead},
        {Op::Resident, 1, 2 * kAhead + kBatch},
        {Op::Resident, 1, kAhead}}},
      {"giving up the older block leaves the newer one known: one commit for its first MiB",
       {{Op::Take, 0, 64 * kMiB},
        {Op::Take, 1, 64 * kMiB},
        {Op::GiveUp, 0, 0},
        {Op::Commits, 0, 0},
        {Op::Resident, 1, 0},
        {Op::Resident, 1, kBatch},
        {Op::Resident, 1, 2 * kBatch},
        {Op::Resident, 1, 3 * kBatch},
        {Op::Commits, 0, 1}}},
      {"a stretch past a gap does not count the gap as committed",
       {{Op::Take, 0, 64 * kMiB},
        {Op::Resident, 0, 2 * kAhead},
        {Op::Resident, 0, 0},
        {Op::Resident, 0, kAhead}}},
      {"a block grown in place, then another taken, then the first made resident",
       {{Op::Take, 0, 12 * kKiB},
        {Op::Resident, 0, 0},
        {Op::Grow, 0, 8 * kMiB},
        {Op::Take, 1, 12 * kKiB},
        {Op::Resident, 1, 0},
        {Op::Resident, 0, 12 * kKiB},
        {Op::Resident, 0, 4 * kMiB}}},
      {"a block moved past its reservation, with a stretch past a gap, while another is alive",
       {{Op::TakeSmall, 0, 4 * kAhead},
        {Op::Take, 1, 64 * kMiB},
        {Op::Resident, 0, 2 * kAhead},
        {Op::Resident, 1, 0},
        {Op::Grow, 0, 16 * kAhead},
        {Op::Resident, 0, 0},
        {Op::Resident, 0, kAhead},
        {Op::Resident, 0, 6 * kAhead},
        {Op::GiveUp, 1, 0},
        {Op::Resident, 0, 3 * kAhead}}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    pages::Block blocks[2] = {};
    std::vector<std::size_t> written[2];  // where each block's stretches start, each marked there
    const auto mark = [](std::size_t at) { return static_cast<std::byte>(at / kPage % 251 + 1); };
    for (const Step& step : c.steps) {
      pages::Block& block = blocks[step.block];
      switch (step.op) {
        case Op::Take:
          block = pages::take(step.at);
          break;
        case Op::TakeSmall:  // in a reservation of its own size, so that a growth moves it
          block = pages::detail::take(step.at, 0);
          break;
        case Op::Grow:
          block = pages::grow(block, step.at);
          break;
        case Op::Resident: {
          const std::size_t end =
              pages::detail::makeResident(block, step.at, countAndCommit, pages::detail::lockAndUnlock);
          ASSERT_GT(end, step.at);
          const std::size_t writable = std::min(block.bytes, end + kPage) - step.at / kPage * kPage;
          ASSERT_GE(committedFrom(block, step.at / kPage * kPage), writable)
              << "the stretch from " << step.at << " and the page after it are not all committed";
          block.data[step.at] = mark(step.at);
          block.data[step.at / kPage * kPage + writable - 1] = std::byte{1};
          written[step.block].push_back(step.at);
          break;
        }
        case Op::GiveUp:
          pages::giveUp(block);
          block = {};
          written[step.block].clear();
          break;
        case Op::Commits:
          if (step.at != 0) {
            EXPECT_EQ(commits, step.at) << "commits since the count began";
          }
          commits = 0;
          break;
      }
      ASSERT_TRUE(step.op == Op::GiveUp || step.op == Op::Commits || block.granted());
      for (int b = 0; b < 2; ++b) {
        for (const std::size_t at : written[b]) {
          ASSERT_GE(committedFrom(blocks[b], at), 1U) << "block " << b << " lost its stretch at " << at;
          EXPECT_EQ(blocks[b].data[at], mark(at)) << "block " << b << " lost what was written at " << at;
        }
      }
    }
    for (const pages::Block& block : blocks) pages::giveUp(block);
  }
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
    const auto [base, bytes] = pages::detail::reserveRoomFor(c.committed, c.atLeast, reserveUpTo);
    EXPECT_EQ(base != nullptr, c.granted) << c.committed << " at least " << c.atLeast;
    EXPECT_EQ(requests, c.requests) << c.committed << " at least " << c.atLeast;
    if (base != nullptr) {
      EXPECT_EQ(bytes, c.requests.back()) << "the size granted, as reserved";
      VirtualFree(base, 0, MEM_RELEASE);
    }
  }
}

// A refused lock still gives the committed stretch, which the writes then fault in.
TEST(WindowsPages, ALockRefusedLeavesTheStretchToFirstTouch) {
  const pages::Block block = pages::take(8 * kMiB);
  ASSERT_TRUE(block.granted());
  const std::size_t end = pages::detail::makeResident(block, 4096, pages::detail::commit, refuseToLock);
  EXPECT_GT(end, 4096U);
  EXPECT_LT(end, block.bytes);
  block.data[end - 1] = std::byte{1};
  pages::giveUp(block);
}

// The lock holds no more than the working set's minimum, so the layer raises both bounds, once,
// the first time it locks a stretch. A process starts with bounds of 50 and 345 pages, which
// nothing else here changes: after the layer's lock, each is at least a batch above those.
TEST(WindowsPages, TheWorkingSetIsRaisedToHoldABatch) {
  if (underWine()) GTEST_SKIP() << "Wine reports fixed working-set bounds and keeps none it is given";
  constexpr std::size_t kBatch = pages::tuning::kResidentBatch;
  constexpr std::size_t kPage = 4 * kKiB;
  const pages::Block block = pages::take(8 * kMiB);
  ASSERT_TRUE(block.granted());
  ASSERT_TRUE(pages::detail::commit(block.data, kBatch));
  // The layer's contract allows a refusal (a quota, the privilege withheld), and then leaves the
  // stretch to first touch (ALockRefusedLeavesTheStretchToFirstTouch); but where the test runs
  // the system grants it, so a refusal here is the layer's own.
  EXPECT_TRUE(pages::detail::lockAndUnlock(block.data, kBatch)) << "error " << GetLastError();
  pages::giveUp(block);
  SIZE_T minimum = 0;
  SIZE_T maximum = 0;
  ASSERT_TRUE(GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum));
  EXPECT_GE(minimum, 50 * kPage + kBatch) << "the layer did not raise the working set's minimum";
  EXPECT_GE(maximum, 345 * kPage + kBatch) << "the layer did not raise the working set's maximum with it";
}

}  // namespace
