// Page storage on Linux: every block lies at the start of whole huge pages on a huge-page
// boundary, carries the huge-page advice through every move, grows in place to the end of its
// range and without a copy past it, a list's first block where it lies; stretches made resident
// are there when written; the placement older kernels give and the refusals they make are
// handled too.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/pages.hpp"
#include "platform/pages_linux_detail.hpp"

// The kernel's value since Linux 4.17, for C libraries whose headers are older (glibc before 2.28).
#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

// Faults are counted in the tests below; the sanitizers' shadow memory has faults of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__clang__)
#define NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address))
#else
#define NO_SANITIZE_ADDRESS
#endif

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The sizes the layer takes from the system, which the tests probe by: the base page, and what a
// block's range is whole units of (the huge page, where ranges lie in huge pages).
const pages::PageSizes kSizes = pages::pageSizes();
const std::size_t kPage = kSizes.base;
const std::size_t kUnit = kSizes.rangeUnit();

std::size_t inPages(std::size_t bytes) { return pages::detail::roundUp(bytes, kPage); }

bool isAligned(const void* address, std::size_t unit) {
  return reinterpret_cast<std::uintptr_t>(address) % unit == 0;
}

// Whether the page that holds `address` is mapped (mincore fails with ENOMEM where it is
// not), and whether it is resident.
void* pageOf(const std::byte* address) {
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) / kPage * kPage);
}
bool isMapped(const std::byte* address) {
  unsigned char resident = 0;
  return mincore(pageOf(address), kPage, &resident) == 0 || errno != ENOMEM;
}
bool isResident(const std::byte* address) {
  unsigned char resident = 0;
  return mincore(pageOf(address), kPage, &resident) == 0 && (resident & 1) != 0;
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

TEST(LinuxPages, EveryBlockLiesInAlignedHugePagesFromTheFirstAcrossEveryGrowth) {
  pages::Block block = pages::take(12288);
  ASSERT_TRUE(block.granted());
  EXPECT_EQ(block.bytes, inPages(12288))
      << "a list's first block holds its first capacity in whole pages, no more";
  for (std::size_t bytes : {std::size_t{0}, kMiB / 4, 3 * kMiB, 8 * kMiB, 40 * kMiB, 96 * kMiB}) {
    if (bytes != 0) block = pages::grow(block, bytes);
    ASSERT_TRUE(block.granted());
    EXPECT_TRUE(isAligned(block.data, kUnit)) << bytes;
    if (bytes > kUnit) {
      EXPECT_EQ(block.bytes % kUnit, 0U) << bytes << ": past the first range, whole huge pages";
    }
    if (hugePagesCanBeAdvised() && kSizes.rangesInHugePages()) {
      EXPECT_NE(vmFlagsOf(block.data).find(" hg"), std::string::npos)
          << bytes << ": " << vmFlagsOf(block.data);
    }
  }
  pages::giveUp(block);
}

// A block holds what was asked for, in whole pages, and grows so, in place, up to the end of
// its range; a growth past the range gives it a range of whole huge pages, all of which it holds.
TEST(LinuxPages, ABlockGrowsInPlaceToTheEndOfItsRangeAndIntoWholeHugePagesPastIt) {
  if (!kSizes.rangesInHugePages()) GTEST_SKIP() << "ranges here are whole base pages: a block is its range";
  struct Case {
    std::size_t taken;
    std::size_t grownTo;
    std::size_t bytes;  // what the grown block holds
    bool inPlace;
  };
  const std::size_t halfway = 2 * kUnit + kUnit / 2;
  const Case cases[] = {
      {3 * kPage, 3 * kPage + 1, 4 * kPage, true},  // a page more, in the same huge page
      {3 * kPage, 6 * kPage, 6 * kPage, true},      // a list's first growth
      {3 * kPage, kUnit, kUnit, true},              // exactly to the end of the range
      {3 * kPage, kUnit + 1, 2 * kUnit, false},     // one byte past it
      {halfway, halfway + 1, halfway + kPage, true},
      {halfway, 3 * kUnit + 1, 4 * kUnit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.taken << " grown to " << c.grownTo);
    pages::Block block = pages::take(c.taken);
    ASSERT_TRUE(block.granted());
    EXPECT_EQ(block.bytes, c.taken);
    const pages::Block taken = block;
    for (std::size_t from = 0; from < block.bytes;) from = pages::makeResident(block, from);
    std::memset(block.data, 0x5a, block.bytes);
    block = pages::grow(block, c.grownTo);
    ASSERT_TRUE(block.granted());
    EXPECT_EQ(block.bytes, c.bytes);
    EXPECT_TRUE(isAligned(block.data, kUnit));
    if (c.inPlace) {
      EXPECT_EQ(block.data, taken.data);
    }
    for (std::size_t at = 0; at < taken.bytes; at += kPage) ASSERT_EQ(block.data[at], std::byte{0x5a}) << at;
    for (std::size_t from = taken.bytes; from < block.bytes;) from = pages::makeResident(block, from);
    block.data[block.bytes - 1] = std::byte{1};
    pages::giveUp(block);
  }
}

// A list's first block lies at the place with room above it and grows there through every
// range, its page-table entries never moved. A second block, taken while the first holds the
// place, lies where the kernel puts it, and grows correctly there.
TEST(LinuxPages, AFirstBlockGrowsWhereItLiesAndASecondWhereTheKernelPutsIt) {
  const std::uintptr_t place = pages::detail::placeWithRoom();
  if (place == 0) GTEST_SKIP() << "no place with room: switched off, or too little address space lies below";
  // The kernel takes a hint only where the range is free: asked first with a mapping that must
  // lie exactly there or nowhere. A place on address space already mapped is the layer's fault
  // (the place is chosen to lie 64 GiB below every mapping), and fails; a kernel that cannot map
  // exactly (before 4.17 it takes the flag for a hint) skips.
  constexpr std::size_t kLargest = 512 * kMiB;
  void* probe = mmap(reinterpret_cast<void*>(place), kLargest, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  const int refusal = probe == MAP_FAILED ? errno : 0;
  if (probe != MAP_FAILED) munmap(probe, kLargest);
  ASSERT_NE(refusal, EEXIST) << "the place with room lies on address space that is mapped already";
  if (probe != reinterpret_cast<void*>(place))
    GTEST_SKIP() << "the place cannot be mapped exactly (error " << refusal << ")";

  pages::Block block = pages::take(12288);
  ASSERT_TRUE(block.granted());
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block.data), place);
  block.data[0] = std::byte{7};
  pages::Block other = pages::take(12288);
  ASSERT_TRUE(other.granted());
  EXPECT_NE(other.data, block.data);
  other.data[0] = std::byte{5};
  for (const std::size_t bytes : {4 * kMiB, 64 * kMiB, kLargest}) {
    block = pages::grow(block, bytes);
    ASSERT_TRUE(block.granted());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data), place) << "grown where it lies to " << bytes;
    EXPECT_EQ(block.data[0], std::byte{7}) << bytes;
    other = pages::grow(other, bytes);
    ASSERT_TRUE(other.granted());
    EXPECT_TRUE(isAligned(other.data, kUnit)) << bytes;
    EXPECT_EQ(other.data[0], std::byte{5}) << bytes;
  }
  pages::giveUp(other);
  pages::giveUp(block);
}

// The layer's arithmetic at every page size Linux runs on, each with its huge page: 4 KiB pages
// with 2 MiB (x86-64, arm64), 16 KiB with 32 MiB (arm64's 16k kernels), 64 KiB with 512 MiB
// (arm64's and ppc64's 64k kernels), on this machine whatever its own pages.
struct Geometry {
  const char* what;
  pages::PageSizes sizes;
  bool rangesInHugePages;
  std::size_t unit;
};
const Geometry kGeometries[] = {
    {"4 KiB pages, 2 MiB huge pages", {4 << 10, 2 * kMiB}, true, 2 * kMiB},
    {"16 KiB pages, 32 MiB huge pages", {16 << 10, 32 * kMiB}, true, 32 * kMiB},
    {"64 KiB pages, 512 MiB huge pages", {64 << 10, 512 * kMiB}, false, 64 << 10},
};

TEST(LinuxPages, TheSizesAreWhatTheSystemSaysAndAnAnswerItCannotUseIsTheSlowPath) {
  struct Case {
    long base;
    const char* huge;  // hpage_pmd_size's text; nullptr where it cannot be read
    pages::PageSizes sizes;
  };
  const Case cases[] = {
      {4096, "2097152\n", {4096, 2 * kMiB}},
      {16384, "33554432\n", {16384, 32 * kMiB}},
      {65536, "536870912\n", {65536, 512 * kMiB}},
      {4096, nullptr, {4096, 2 * kMiB}},  // a kernel before 4.10: 2 MiB
      {-1, nullptr, {4096, 2 * kMiB}},    // no base page said: 4 KiB
      {4096, "3000000\n", {4096, 0}},     // not a power of two: no huge page known
      {16384, "16384\n", {16384, 0}},     // no larger than the base page
      {4096, "2097152 kB", {4096, 0}},    // not a number alone
      {4096, "", {4096, 0}},
      // The largest power of two a size holds is read as it is; a number past what a size holds
      // is not known, however its digits would wrap (2^64 + 2, then 2097152's digits).
      {4096, "9223372036854775808\n", {4096, std::size_t{1} << 63}},
      {4096, "18446744073709551616\n", {4096, 0}},
      {4096, "18446744073709551618097152\n", {4096, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pages::detail::pageSizesFrom(c.base, c.huge), c.sizes)
        << c.base << ", " << (c.huge ? c.huge : "none");
  }
  const pages::PageSizes unknown{4096, 0};
  EXPECT_FALSE(unknown.rangesInHugePages());
  EXPECT_EQ(unknown.rangeUnit(), 4096U) << "an unknown huge page: blocks in base pages";
  EXPECT_EQ(kSizes.base, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
}

TEST(LinuxPages, TheArithmeticHoldsAtEveryPageSize) {
  constexpr std::uintptr_t kRoom = std::uintptr_t{64} << 30;
  constexpr std::uintptr_t kBoundary = std::uintptr_t{0x7f0000000000};  // on every unit's boundary
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.what);
    const pages::PageSizes& sizes = g.sizes;
    const std::size_t page = sizes.base;
    EXPECT_EQ(sizes.rangesInHugePages(), g.rangesInHugePages);
    EXPECT_EQ(sizes.rangeUnit(), g.unit);
    // Ranges: a list's first block, and its last at ten million records.
    EXPECT_EQ(pages::detail::rangeOf(12288, sizes), g.unit);
    EXPECT_EQ(pages::detail::rangeOf(240'000'000, sizes) % g.unit, 0U);
    EXPECT_LT(pages::detail::rangeOf(240'000'000, sizes) - 240'000'000, g.unit);
    // The slack around an over-mapped range, given back before and after it.
    const std::uintptr_t halfway = kBoundary + g.unit / 2 / page * page;
    for (const std::uintptr_t wide : {kBoundary, kBoundary + page, halfway, kBoundary + g.unit - page}) {
      const pages::detail::Trim trim = pages::detail::trimToBoundary(wide, sizes);
      EXPECT_TRUE(isAligned(reinterpret_cast<void*>(wide + trim.head), g.unit)) << std::hex << wide;
      EXPECT_EQ(trim.head + trim.tail, g.unit - page) << std::hex << wide;
      EXPECT_EQ(trim.head % page, 0U);
    }
    // The place with room: 64 GiB down, on a boundary, only where another 64 GiB lies below it.
    EXPECT_EQ(pages::detail::placeWithRoomBelow(kBoundary, sizes), kBoundary - kRoom);
    EXPECT_EQ(pages::detail::placeWithRoomBelow(kBoundary + g.unit - page, sizes), kBoundary - kRoom);
    EXPECT_EQ(pages::detail::placeWithRoomBelow(2 * kRoom + page, sizes), (kRoom + page) / g.unit * g.unit);
    EXPECT_EQ(pages::detail::placeWithRoomBelow(2 * kRoom, sizes), 0U);
    // A stretch starts on the page the writes are in and ends on a page boundary, or at the
    // block's end: after each growth the writes stand one record short of a page boundary.
    for (const std::size_t block : {8 * kMiB, 16 * kMiB, 256 * kMiB}) {
      const std::size_t from = block / 2 - 16;
      const auto [start, end] =
          pages::detail::residentStretch(from, pages::tuning::kResidentBatch, block, page);
      EXPECT_EQ(start % page, 0U) << block;
      EXPECT_LE(start, from);
      EXPECT_GT(end, from);
      EXPECT_TRUE(end == block || end % page == 0) << block;
    }
    // A batch smaller than a page is a page.
    EXPECT_EQ(pages::detail::residentStretch(8, 4096, 8 * kMiB, page).end, std::max<std::size_t>(4096, page));
  }
}

// Where huge pages are offered, a block is all writable at once and nothing is made resident
// ahead: the first write to each huge page faults the whole of it in. Elsewhere, just the next
// stretch is made resident.
TEST(LinuxPages, MakesResidentJustTheNextStretchOnlyWhereHugePagesAreNotOffered) {
  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "huge pages offered" : "huge pages not offered");
    const pages::Block block = pages::take(12 * kUnit);
    ASSERT_TRUE(block.granted());
    const std::size_t from = kUnit - 8;
    const std::size_t end = pages::detail::makeResident(block, from, offered, kSizes);
    ASSERT_GT(end, from);
    if (offered && kSizes.rangesInHugePages()) {
      EXPECT_EQ(end, block.bytes) << "the whole block is writable";
      for (std::size_t at = 0; at < block.bytes; at += kUnit) {
        ASSERT_FALSE(isResident(block.data + at)) << "page at +" << at << " was made resident ahead";
      }
    } else {
      ASSERT_LT(end, block.bytes) << "a stretch, not the whole block";
      EXPECT_TRUE(isResident(block.data + from));
      EXPECT_TRUE(isResident(block.data + end - kPage));
      // With huge pages the kernel supplies the whole huge page the stretch ends in; past that,
      // nothing has been touched.
      const std::size_t next = (end + kUnit - 1) / kUnit * kUnit;
      EXPECT_FALSE(isResident(block.data + next));
      EXPECT_FALSE(isResident(block.data + block.bytes - kPage));
    }
    pages::giveUp(block);
  }
  // Where the huge page is larger than any range is rounded to (512 MiB), no huge page can back a
  // block, and it is made resident stretch by stretch though the kernel offers huge pages.
  const pages::PageSizes tooLarge{kPage, 512 * kMiB};
  const pages::Block block = pages::take(4 * kMiB);
  ASSERT_TRUE(block.granted());
  const std::size_t end = pages::detail::makeResident(block, 0, true, tooLarge);
  EXPECT_LT(end, block.bytes) << "a stretch, not the whole block";
  EXPECT_TRUE(isResident(block.data + end - kPage));
  pages::giveUp(block);
}

// Whether huge pages are offered follows the mode the system's switch has chosen, and the
// process's own refusal.
TEST(LinuxPages, HugePagesAreOfferedOnlyWhereTheSwitchChoosesThemAndTheProcessDoesNotRefuse) {
  struct Case {
    const char* modes;
    bool refused;
    bool offered;
  };
  const Case cases[] = {
      {"[always] madvise never\n", false, true},  {"always [madvise] never\n", false, true},
      {"always madvise [never]\n", false, false}, {"[always] madvise never\n", true, false},
      {"always [madvise] never\n", true, false},  {"", false, false},  // nothing read
      {"always madvise never\n", false, false},                        // no mode chosen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pages::detail::hugePagesOfferedBy(c.modes, c.refused), c.offered)
        << "modes " << c.modes << (c.refused ? " refused to the process" : "");
  }
}

// The process's refusal is the kernel's to keep across exec, and the layer asks for it: asked in
// a child process that refuses them, so that this one keeps its own.
TEST(LinuxPages, HugePagesRefusedToTheProcessAreNotOffered) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) _exit(2);
    _exit(pages::detail::kernelOffersHugePages() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "the child could not refuse itself huge pages";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "huge pages were offered to a process that refuses them";
}

// Kernels before 6.7 place large mappings at no particular alignment. This mapper puts
// each mapping it is asked for at the next offset past a huge-page boundary, and records it.
std::deque<std::size_t> placements;
std::vector<std::pair<std::byte*, std::size_t>> mapped;

std::byte* mapAtNextPlacement(std::size_t bytes, int protection) {
  const std::size_t room = bytes + 2 * kUnit;
  void* free = mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (free == MAP_FAILED) return nullptr;
  munmap(free, room);
  const auto boundary = (reinterpret_cast<std::uintptr_t>(free) + kUnit - 1) / kUnit * kUnit;
  const std::size_t offset = placements.front();
  placements.pop_front();
  void* data = mmap(reinterpret_cast<void*>(boundary + offset), bytes, protection,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (data == MAP_FAILED) return nullptr;
  mapped.emplace_back(static_cast<std::byte*>(data), bytes);
  return static_cast<std::byte*>(data);
}

TEST(LinuxPages, UnalignedPlacementIsTrimmedToABoundaryWithNothingLeftAround) {
  if (!kSizes.rangesInHugePages()) GTEST_SKIP() << "ranges here are whole base pages, aligned as mapped";
  const std::size_t kBytes = 3 * kUnit;
  // Where the kernel puts the exact mapping, and then the wider one.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0},                  // aligned at once: no second mapping
      {kPage, 0},              // the wider one aligned: slack all after
      {kPage, kPage},          // slack all before
      {kUnit / 2, kUnit / 2},  // slack on both sides
      {kUnit - kPage, kUnit - kPage},
  };
  for (const auto& [exact, wide] : cases) {
    placements = {exact, wide};
    mapped.clear();
    std::byte* data = pages::detail::mapAligned(kBytes, PROT_READ | PROT_WRITE, mapAtNextPlacement, kSizes);
    ASSERT_NE(data, nullptr) << exact << ", " << wide;
    EXPECT_TRUE(isAligned(data, kUnit)) << exact << ", " << wide;
    EXPECT_EQ(mapped.size(), exact == 0 ? 1U : 2U);
    // Of everything the mapper mapped, just the range itself is left.
    for (const auto& [start, bytes] : mapped) {
      for (std::size_t at = 0; at < bytes; at += kPage) {
        const std::byte* page = start + at;
        const bool inside = page >= data && page < data + kBytes;
        ASSERT_EQ(isMapped(page), inside) << exact << ", " << wide << ": page at +" << at;
      }
    }
    data[0] = std::byte{1};
    data[kBytes - 1] = std::byte{1};
    munmap(data, kBytes);
  }
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Touches one byte in every page of [from, to) by writing it, or by reading it; out of the
// sanitizers' sight, whose shadow memory would fault pages of its own.
NO_SANITIZE_ADDRESS void touchPages(std::byte* from, std::byte* to, bool write) {
  volatile std::byte sink{};
  for (std::byte* page = from; page < to; page += kPage) {
    if (write) {
      *static_cast<volatile std::byte*>(page) = std::byte{1};
    } else {
      sink = *static_cast<volatile std::byte*>(page);
    }
  }
  static_cast<void>(sink);
}

// Where huge pages are not offered, the stretch makeResident reports is resident when it
// returns: writing it faults no page. And it starts at the page the writes have reached:
// nothing before that page is touched. (The range is advised for huge pages all the same, so
// on a kernel that gives them, they back the stretch.)
TEST(LinuxPages, AResidentStretchIsWrittenWithoutAFaultAndStartsWhereTheWritesAre) {
  // Where the kernel offers huge pages, pages come a huge page at a time, and a base page elsewhere.
  const std::size_t unit =
      pages::detail::kernelOffersHugePages() && kSizes.rangesInHugePages() ? kUnit : kPage;
  // A block inside its one huge page, as a list's first block is, and one of many huge pages.
  for (const std::size_t bytes : {12 * kPage, 12 * kUnit}) {
    // A stretch that is not resident faults when it is written, in every try; a fault of the
    // process's own now and then on a loaded machine (seen once in a CI run) is not the
    // stretch's, so the writes are tried on up to three fresh blocks, and one must fault nothing.
    long leastFaults = -1;
    for (int attempt = 0; attempt < 3 && leastFaults != 0; ++attempt) {
      const pages::Block block = pages::take(bytes);
      ASSERT_TRUE(block.granted());
      const std::size_t from = bytes < kUnit ? 4 * kPage + 8 : 5 * kUnit + 8;
      const long before = minorFaults();
      const std::size_t end = pages::detail::makeResident(block, from, false, kSizes);
      ASSERT_GT(end, from);
      const long made = minorFaults() - before;
      // One batch a call, no more: what lies past the stretch is left to the calls after.
      EXPECT_LE(end - from / kPage * kPage, std::max(kPage, pages::tuning::kResidentBatch)) << bytes;
      if (end < bytes) {
        EXPECT_FALSE(isResident(block.data + (end + unit - 1) / unit * unit))
            << bytes << ": the page past the stretch";
      }
      touchPages(block.data + from / kPage * kPage, block.data + end, true);
      const long faults = minorFaults() - before - made;
      leastFaults = leastFaults < 0 ? faults : std::min(leastFaults, faults);
      // Below the stretch: the pages before the page that holds `from`.
      for (std::size_t at = 0; at < from / unit * unit; at += kPage) {
        ASSERT_FALSE(isResident(block.data + at)) << bytes << ": page at +" << at;
      }
      pages::giveUp(block);
    }
    EXPECT_EQ(leastFaults, 0) << bytes << ": faults while writing the stretch, in each of three tries";
  }
}

// Growth hands the pages over instead of copying them: the old part of the grown block is
// there without a fault, where a copy would fault in every page it wrote.
TEST(LinuxPages, GrowingAHugeBlockMovesItsPagesWithoutCopying) {
  pages::Block block = pages::take(8 * kMiB);
  ASSERT_TRUE(block.granted());
  for (std::size_t from = 0; from < block.bytes;) from = pages::makeResident(block, from);
  touchPages(block.data, block.data + block.bytes, true);
  const std::size_t written = block.bytes;
  for (const std::size_t bytes : {16 * kMiB, 32 * kMiB, 64 * kMiB}) {
    const long before = minorFaults();
    block = pages::grow(block, bytes);
    ASSERT_TRUE(block.granted());
    touchPages(block.data, block.data + written, false);
    EXPECT_EQ(minorFaults() - before, 0) << "growing to " << bytes;
  }
  pages::giveUp(block);
}

// Kernels before 6.7 move a range of huge pages to no particular alignment. This remapper
// moves it to one page past a huge-page boundary, as such a kernel may.
std::byte* remapOffBoundary(std::byte* old, std::size_t oldBytes, std::size_t bytes) {
  const std::size_t room = bytes + 2 * kUnit;
  void* free = mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (free == MAP_FAILED) return nullptr;
  munmap(free, room);
  const auto boundary = (reinterpret_cast<std::uintptr_t>(free) + kUnit - 1) / kUnit * kUnit;
  void* data =
      mremap(old, oldBytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(boundary + kPage));
  return data == MAP_FAILED ? nullptr : static_cast<std::byte*>(data);
}

std::byte* refuseToMap(std::size_t, int) { return nullptr; }
std::byte* refuseToRemap(std::byte*, std::size_t, std::size_t) { return nullptr; }

std::byte* refusedTarget = nullptr;
std::byte* refuseTheMove(std::byte*, std::size_t, std::byte* target) {
  refusedTarget = target;
  return nullptr;
}

// Where a mapping lies in /proc/self/maps that holds `address`.
bool listedInMaps(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> from >> dash >> to && dash == '-' && from <= wanted && wanted < to) return true;
  }
  return false;
}

// A huge block's growth where the kernel leaves it off a huge-page boundary, as kernels before
// 6.7 do, and each refusal on the way. A growth that is granted keeps every word and has
// nothing mapped on either side; one refused outright leaves the block where and as it was;
// and a target reserved for a move that is then refused is given back, since under an
// address-space limit a reservation left behind is what would end the run.
TEST(LinuxPages, AGrowthTheKernelLeavesOffABoundaryIsMovedOntoOneOrKeptWhereItIs) {
  if (!kSizes.rangesInHugePages()) GTEST_SKIP() << "ranges here are whole base pages: no boundary to leave";
  struct Case {
    const char* what;
    pages::detail::Remapper remap;
    pages::detail::Mapper map;
    pages::detail::Mover move;
    bool granted;
    bool aligned;  // whether the grown block starts on a boundary
  };
  const Case cases[] = {
      {"the aligned target is had: moved onto it", remapOffBoundary, pages::detail::mapAnywhere,
       pages::detail::moveOnto, true, true},
      {"no target: kept off the boundary, whole", remapOffBoundary, refuseToMap, pages::detail::moveOnto,
       true, false},
      {"the move refused: kept off the boundary", remapOffBoundary, pages::detail::mapAnywhere, refuseTheMove,
       true, false},
      {"the growth refused: the block as it was", refuseToRemap, pages::detail::mapAnywhere,
       pages::detail::moveOnto, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pages::Block block = pages::take(2 * kUnit);
    ASSERT_TRUE(block.granted());
    auto* words = reinterpret_cast<std::uint64_t*>(block.data);
    for (std::size_t from = 0; from < block.bytes;) from = pages::makeResident(block, from);
    for (std::size_t w = 0; w < block.bytes / 8; ++w) words[w] = w + 1;
    const pages::Block old = block;
    // The kernel may place the block hard against another mapping; the layer must add none.
    const bool mappedBelow = isMapped(old.data - kPage);
    const bool mappedAbove = isMapped(old.data + old.bytes);
    refusedTarget = nullptr;

    const pages::Block grown = pages::detail::growRange(block, 4 * kUnit, kSizes, c.remap, c.map, c.move);
    ASSERT_EQ(grown.granted(), c.granted);
    block = c.granted ? grown : old;
    EXPECT_EQ(isAligned(block.data, kUnit), c.aligned);
    EXPECT_EQ(block.bytes, c.granted ? 4 * kUnit : old.bytes);
    words = reinterpret_cast<std::uint64_t*>(block.data);
    for (std::size_t w = 0; w < old.bytes / 8; ++w) ASSERT_EQ(words[w], w + 1) << "word " << w;
    if (c.move == refuseTheMove) {
      ASSERT_NE(refusedTarget, nullptr) << "a move onto a boundary was tried";
      EXPECT_FALSE(listedInMaps(refusedTarget)) << "the target of the refused move is still mapped";
    }
    // All of it is there to be written, and nothing the layer mapped lies on either side of it:
    // where the block did not move, its neighbours are as they were.
    block.data[block.bytes - 1] = std::byte{1};
    const bool stayed = block.data == old.data;
    EXPECT_EQ(isMapped(block.data - kPage), stayed && mappedBelow);
    EXPECT_EQ(isMapped(block.data + block.bytes), stayed && !c.granted && mappedAbove);
    pages::giveUp(block);
  }
}

// A list's first block holds a few base pages of a range of a huge page: giving it up, and growing it past
// that range, give up the whole range, not just what the block holds. Address space left behind would stay
// taken for the whole run, and under an address-space limit end it.
TEST(LinuxPages, AFirstBlockIsGivenUpWithTheWholeOfItsRange) {
  if (!kSizes.rangesInHugePages()) GTEST_SKIP() << "ranges here are whole base pages: a block is its range";
  for (const bool grown : {false, true}) {
    SCOPED_TRACE(grown ? "grown past its range" : "given up");
    pages::Block block = pages::take(12288);
    ASSERT_TRUE(block.granted());
    for (std::size_t from = 0; from < block.bytes;) from = pages::makeResident(block, from);
    const pages::Block first = block;
    if (grown) {
      block = pages::grow(block, kUnit + kUnit / 2);
      ASSERT_TRUE(block.granted());
    } else {
      pages::giveUp(block);
      block = {};
    }
    for (std::size_t at = 0; at < kUnit; at += kPage) {
      const std::byte* page = first.data + at;
      const bool insideNew = block.granted() && page >= block.data && page < block.data + block.bytes;
      ASSERT_FALSE(!insideNew && isMapped(page))
          << "page at +" << at << " of the first block's range is still mapped";
    }
    pages::giveUp(block);
  }
}

}  // namespace
