// The list: its first room, its records across every growth, how often it grows,
// and how it reports storage it cannot have.
#include "growable_array.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "job.hpp"
#include "person.hpp"
#include "residency.hpp"

namespace {

// Storage from the C heap that counts what it is asked and refuses any block past a set
// size. It makes blocks "resident" in batches of a set size, checking that each request
// starts where the stretch made resident before it ended, and can be told to refuse one.
struct HeapStorage {
  struct Log {
    int takes = 0;
    int grows = 0;
    int giveUps = 0;
    std::size_t refuseFrom = SIZE_MAX;
    std::size_t residentBatch = SIZE_MAX;  // SIZE_MAX: the whole block in one go
    int residentCalls = 0;
    int refuseResidentCall = 0;  // the call, counted from 1, that finds no memory; 0 for none
    std::size_t residentEnd = 0;
    bool residentInOrder = true;
  };
  Log* log;

  std::size_t makeResident(pages::Block block, std::size_t from) {
    ++log->residentCalls;
    if (log->residentCalls == log->refuseResidentCall) return 0;
    // The list asks again before it writes past the end of the last stretch, but for the one
    // record that straddles that end.
    if (from < log->residentEnd || from >= log->residentEnd + sizeof(Person)) log->residentInOrder = false;
    log->residentEnd = from + std::min(block.bytes - from, log->residentBatch);
    return log->residentEnd;
  }

  pages::Block take(std::size_t bytes) {
    ++log->takes;
    if (bytes >= log->refuseFrom) return {};
    return {static_cast<std::byte*>(std::malloc(bytes)), bytes};
  }
  pages::Block grow(pages::Block old, std::size_t bytes) {
    ++log->grows;
    if (bytes >= log->refuseFrom) return {};
    return {static_cast<std::byte*>(std::realloc(old.data, bytes)), bytes};
  }
  void giveUp(pages::Block block) noexcept {
    ++log->giveUps;
    std::free(block.data);
  }
};

using HeapList = GrowableArray<Person, HeapStorage>;

using job::kName;

void expectRecordsInOrder(std::span<const Person> records) {
  for (std::size_t p = 0; p < records.size(); ++p) {
    ASSERT_EQ(records[p].age, static_cast<std::int64_t>(p)) << "at " << p;
    ASSERT_EQ(records[p].name.data(), kName.data()) << "at " << p;
    ASSERT_EQ(records[p].name.size(), 3U) << "at " << p;
  }
}

// What holds whichever storage a list has: the heap's log, and a list made on it.
template <class List>
class EitherStorage : public ::testing::Test {
 protected:
  static constexpr bool kOnTheHeap = std::is_same_v<List, HeapList>;
  List makeList() {
    if constexpr (kOnTheHeap) {
      return List(HeapStorage{&log});
    } else {
      return List();
    }
  }
  HeapStorage::Log log;
};
using BothStorages = ::testing::Types<HeapList, GrowableArray<Person>>;
TYPED_TEST_SUITE(EitherStorage, BothStorages);

// Exactly: the heap gives what is asked; pages, the whole pages that hold it (three 4 KiB
// pages hold 512 records exactly, one 16 KiB page 682).
TYPED_TEST(EitherStorage, StartsEmptyWithExactlyTheRoomAskedFor) {
  auto list = this->makeList();
  EXPECT_EQ(list.size(), 0U);
  EXPECT_EQ(list.capacity(), 0U);
  ASSERT_FALSE(list.reserve(job::kFirstCapacity));
  EXPECT_EQ(list.size(), 0U);
  const std::size_t asked = job::kFirstCapacity * sizeof(Person);
  const std::size_t page = pages::pageSizes().base;
  EXPECT_EQ(list.capacity(), TestFixture::kOnTheHeap ? job::kFirstCapacity
                                                     : (asked + page - 1) / page * page / sizeof(Person));
  EXPECT_TRUE(list.view().empty());
  if constexpr (TestFixture::kOnTheHeap) {
    EXPECT_EQ(this->log.takes, 1);
  }
}

// The heap gives exactly what is asked; pages give whole pages, so room for more records.
TYPED_TEST(EitherStorage, GrowsAtLeastGeometricallyAndKeepsEveryRecordInOrder) {
  auto list = this->makeList();
  ASSERT_FALSE(list.reserve(512));
  // Far enough for the page storage to grow past its first range of a huge page, into ranges of
  // several (whether the kernel backs them with huge pages or not).
  constexpr std::int64_t kCount = 1'000'000;
  int growths = 0;
  std::size_t capacity = list.capacity();
  for (std::int64_t i = 0; i < kCount; ++i) {
    ASSERT_FALSE(list.emplaceBack(kName, i));
    if (list.capacity() != capacity) {
      if constexpr (TestFixture::kOnTheHeap) {
        EXPECT_EQ(list.capacity(), 2 * capacity) << "growth from " << capacity;
      } else {
        EXPECT_GE(list.capacity(), 2 * capacity) << "growth from " << capacity;
      }
      capacity = list.capacity();
      ++growths;
    }
  }
  EXPECT_EQ(list.size(), static_cast<std::size_t>(kCount));
  expectRecordsInOrder(list.view());
  // 512 doubled 11 times is the first capacity past a million: one replacement per doubling.
  EXPECT_LE(growths, 11);
  if constexpr (TestFixture::kOnTheHeap) {
    EXPECT_EQ(growths, 11);
    EXPECT_EQ(this->log.grows, 11);
    EXPECT_EQ(list.capacity(), 512U << 11);
  }
}

// Each new record is made from the fields of the one before it, read through the list,
// including at every growth, when the storage they lie in moves away.
TYPED_TEST(EitherStorage, RecordsMadeFromTheListsOwnRecordsSurviveGrowth) {
  auto list = this->makeList();
  ASSERT_FALSE(list.reserve(1));
  ASSERT_FALSE(list.emplaceBack(kName, 0));
  for (int i = 1; i < 100'000; ++i) {
    const Person& last = list.view().back();
    ASSERT_FALSE(list.emplaceBack(last.name, last.age + 1));
  }
  expectRecordsInOrder(list.view());
}

// The storage makes room resident a stretch at a time, and where it cannot, all at once.
TEST(GrowableArray, AsksForResidentRoomAheadOfTheWritesAndNeverPastIt) {
  struct Case {
    std::size_t batch;
    std::int64_t expectedCalls;
  };
  constexpr std::int64_t kCount = 100'000;
  // A stretch of 1000 bytes holds 41 records and part of a 42nd, which the list writes too:
  // 42 records a call. A storage that cannot make memory resident gives the whole block at
  // once: one call for each of the 9 blocks from 512 to 131,072 records.
  const Case cases[] = {{1000, (kCount + 41) / 42}, {4096, (kCount + 170) / 171}, {SIZE_MAX, 9}};
  for (const Case& c : cases) {
    HeapStorage::Log log;
    log.residentBatch = c.batch;
    HeapList list(HeapStorage{&log});
    ASSERT_FALSE(list.reserve(512));
    EXPECT_EQ(log.residentCalls, 0) << "nothing is made resident before it is written";
    for (std::int64_t i = 0; i < kCount; ++i) ASSERT_FALSE(list.emplaceBack(kName, i));
    expectRecordsInOrder(list.view());
    EXPECT_TRUE(log.residentInOrder) << c.batch;
    // A growth that ends a stretch early adds one call at most.
    EXPECT_GE(log.residentCalls, c.expectedCalls) << c.batch;
    EXPECT_LE(log.residentCalls, c.expectedCalls + log.grows) << c.batch;
  }
}

// Each refusal the storage can give: reported with the room the list asked for, and the list
// left as it was, every record appended before it kept in order. What the next append does
// shows that nothing was lost in between: it asks again, and a refusal that was of the moment
// (a stretch that could not be made resident) lets it go on where the list stopped.
TEST(GrowableArray, RefusalsAreReportedAndLeaveTheListAsItWas) {
  struct Case {
    const char* what;
    std::size_t refuseFrom;  // bytes
    int refuseResidentCall;  // counted from 1; 0 for none
    std::int64_t appended;   // before the refusal
    std::size_t failedRecords;
    std::size_t capacity;  // after the refusal
    bool nextAppendGoesOn;
  };
  const Case cases[] = {
      {"the first room", 1, 0, 0, 512, 0, false},
      {"the growth to 2048 records", 2048 * sizeof(Person), 0, 1024, 2048, 1024, false},
      // Four stretches of 4096 bytes hold 682 whole records and a part of one more.
      {"the fifth stretch made resident", SIZE_MAX, 5, 4 * 4096 / 24 + 1, 1024, 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeapStorage::Log log;
    log.refuseFrom = c.refuseFrom;
    log.refuseResidentCall = c.refuseResidentCall;
    log.residentBatch = 4096;
    HeapList list(HeapStorage{&log});
    std::optional<GrowthFailure> failure = list.reserve(512);
    std::int64_t appended = 0;
    while (!failure) {
      failure = list.emplaceBack(kName, appended);
      if (!failure) ++appended;
    }
    EXPECT_EQ(appended, c.appended);
    EXPECT_EQ(failure->records, c.failedRecords);
    EXPECT_EQ(failure->bytes, c.failedRecords * sizeof(Person));
    EXPECT_EQ(list.capacity(), c.capacity);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(appended));
    expectRecordsInOrder(list.view());
    if (c.capacity == 0) continue;
    EXPECT_EQ(!list.emplaceBack(kName, appended), c.nextAppendGoesOn);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(appended) + (c.nextAppendGoesOn ? 1 : 0));
    expectRecordsInOrder(list.view());
  }
}

TEST(GrowableArray, RoomPastTheAddressableIsRefusedWithoutAskingTheStorage) {
  HeapStorage::Log log;
  HeapList list(HeapStorage{&log});
  // records * sizeof(Person) would wrap round to a small number of bytes.
  constexpr std::size_t kWrapping = SIZE_MAX / sizeof(Person) + 2;
  for (std::size_t records : {HeapList::kMaxCapacity + 1, kWrapping, SIZE_MAX}) {
    const auto failure = list.reserve(records);
    ASSERT_TRUE(failure) << records;
    EXPECT_EQ(failure->records, records);
    EXPECT_EQ(failure->bytes, 0U) << records;
  }
  EXPECT_EQ(log.takes, 0);
  EXPECT_EQ(list.capacity(), 0U);
}

TEST(GrowableArray, RoomThePageStorageCannotHaveIsRefused) {
  GrowableArray<Person> list;
  ASSERT_FALSE(list.reserve(512));
  ASSERT_FALSE(list.emplaceBack(kName, 0));
  // Addressable in principle, but far more than any machine maps.
  const auto failure = list.reserve(GrowableArray<Person>::kMaxCapacity);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->bytes, 0U);
  EXPECT_EQ(list.size(), 1U);
  EXPECT_EQ(list.view()[0].age, 0);
}

TEST(GrowableArray, GivesItsStorageBackOnce) {
  HeapStorage::Log log;
  {
    HeapList list(HeapStorage{&log});
    ASSERT_FALSE(list.reserve(512));
    for (std::int64_t i = 0; i < 5000; ++i) ASSERT_FALSE(list.emplaceBack(kName, i));
  }
  EXPECT_EQ(log.giveUps, 1);
}

// The job's loop: the first room, then every record in order, and the first refusal given
// back with the records appended before it kept.
TEST(GrowableArray, TheJobFillsFromItsFirstRoomAndStopsAtTheFirstRefusal) {
  HeapStorage::Log log;
  HeapList list(HeapStorage{&log});
  ASSERT_FALSE(job::fill(list, 5000));
  EXPECT_EQ(log.takes, 1);
  EXPECT_EQ(list.size(), 5000U);
  expectRecordsInOrder(list.view());
  EXPECT_EQ(list.view()[0].name.data(), job::kName.data());

  HeapStorage::Log refusing;
  refusing.refuseFrom = 2048 * sizeof(Person);
  HeapList cut(HeapStorage{&refusing});
  const auto failure = job::fill(cut, 5000);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->records, 2048U);
  EXPECT_EQ(cut.size(), 1024U);
  expectRecordsInOrder(cut.view());
}

// A storage that breaks its promise: after a first stretch, one that ends where the writes already are.
struct StandingStillStorage : HeapStorage {
  static std::size_t makeResident(pages::Block, std::size_t from) { return from == 0 ? 1000 : from; }
};

TEST(GrowableArrayDeathTest, AStorageWhoseStretchesDoNotMoveForwardStopsAtTheBrokenPromise) {
#ifdef NDEBUG
  GTEST_SKIP() << "the list asserts its storage's promises in debug builds only";
#else
  HeapStorage::Log log;
  GrowableArray<Person, StandingStillStorage> list(StandingStillStorage{{&log}});
  ASSERT_FALSE(list.reserve(512));
  for (std::int64_t i = 0; i < 42; ++i) ASSERT_FALSE(list.emplaceBack(kName, i));  // the first stretch
  EXPECT_DEATH(static_cast<void>(list.emplaceBack(kName, 42)),
               "makeResident gave no stretch ahead of the writes");
#endif
}

// The storage is an empty member and takes no room, under every compiler: the list is its
// block, its end and its limit.
static_assert(sizeof(GrowableArray<Person>) == 4 * sizeof(void*));

struct CapacityCase {
  std::size_t capacity;
  std::size_t needed;
  std::size_t max;
  std::optional<std::size_t> expected;
};

TEST(GrownCapacity, DoublesAndNeverPassesTheMaximum) {
  constexpr std::size_t kMax = SIZE_MAX / 24;
  const CapacityCase cases[] = {
      {512, 513, kMax, 1024},  // the usual step
      {0, 1, kMax, 1},         // from nothing, what is needed
      {4, 100, kMax, 100},     // more needed than doubling gives
      {kMax / 2, kMax / 2 + 1, kMax, kMax / 2 * 2},
      {kMax / 2 + 1, kMax / 2 + 2, kMax, kMax},  // doubling would pass the maximum
      {kMax, kMax, kMax, kMax},
      {kMax, kMax + 1, kMax, std::nullopt},      // nothing fits
      {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX},  // no wrap round at the very top
      {SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 2, SIZE_MAX, SIZE_MAX},
  };
  for (const CapacityCase& c : cases) {
    EXPECT_EQ(grownCapacity(c.capacity, c.needed, c.max), c.expected)
        << c.capacity << " needing " << c.needed << " of " << c.max;
  }
}

}  // namespace
