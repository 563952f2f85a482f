// Pages on Linux: mmap for fresh ranges, placed with room above them to grow where they lie,
// mremap to grow or move a range by its page-table entries instead of copying its bytes, and
// transparent huge pages for every range, in the page sizes the system says it has.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/pages.hpp"
#include "platform/pages_linux_detail.hpp"

// The kernel's value since Linux 5.14, for C libraries whose headers are older (glibc before
// 2.35): the program is built there too, and an older kernel's refusal is handled at run time.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace pages {
namespace {

using detail::roundUp;

// Every block lies at the start of a range of whole huge pages on a huge-page boundary (whole
// range units: PageSizes says where that is base pages), so that the kernel can back it with huge
// pages from its first record and move it by whole entries. The range is what the block's size
// rounds up to: a block holds what was asked for (a list's first block its first capacity, in
// whole base pages), grows in place up to the end of its range, and past it into a larger range,
// all of which it holds: where it lies, where there is room.
const PageSizes& sizes() { return pageSizes(); }
std::size_t rangeOf(std::size_t bytes) { return detail::rangeOf(bytes, sizes()); }

// Asked once: the answer holds for the life of the process.
bool hugePagesOffered() {
  static const bool offered = detail::kernelOffersHugePages();
  return offered;
}

}  // namespace

namespace detail {

namespace {
constexpr bool isPowerOfTwo(std::size_t value) { return value != 0 && (value & (value - 1)) == 0; }
constexpr std::size_t kHugePageOfOldKernels = std::size_t{2} << 20;
}  // namespace

PageSizes pageSizesFrom(long base, const char* hugeText) {
  PageSizes found{4096, 0};
  if (base > 0 && isPowerOfTwo(static_cast<std::size_t>(base))) found.base = static_cast<std::size_t>(base);
  std::size_t huge = kHugePageOfOldKernels;
  if (hugeText != nullptr) {
    // By hand: the C library's strtoull would load its locale's tables first, which costs this
    // short-lived process a millisecond.
    // A number past what a size holds is not known, rather than wrapped round to one that is.
    std::size_t read = 0;
    bool holds = true;
    const char* at = hugeText;
    for (; *at >= '0' && *at <= '9'; ++at) {
      const auto digit = static_cast<std::size_t>(*at - '0');
      holds = holds && read <= (SIZE_MAX - digit) / 10;
      if (holds) read = read * 10 + digit;
    }
    const bool whole = holds && at != hugeText && (*at == '\0' || *at == '\n');
    huge = whole ? read : 0;
  }
  if (isPowerOfTwo(huge) && huge > found.base) found.huge = huge;
  return found;
}

}  // namespace detail

const PageSizes& pageSizes() {
  static const PageSizes found = [] {
    // Plain system calls: a C++ stream would cost this short-lived process more than the read.
    char text[32] = {};
    const int file = open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", O_RDONLY | O_CLOEXEC);
    ssize_t length = -1;
    if (file >= 0) {
      length = read(file, text, sizeof text - 1);
      close(file);
    }
    return detail::pageSizesFrom(sysconf(_SC_PAGESIZE), length > 0 ? text : nullptr);
  }();
  return found;
}

namespace detail {

bool hugePagesOfferedBy(std::string_view modes, bool refusedToTheProcess) {
  if (refusedToTheProcess) return false;
  return modes.find("[always]") != std::string_view::npos ||
         modes.find("[madvise]") != std::string_view::npos;
}

bool kernelOffersHugePages() {
  // Plain system calls: a C++ stream would cost this short-lived process more than the read.
  char modes[128] = {};
  const int file = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const ssize_t length = read(file, modes, sizeof modes - 1);
  close(file);
  if (length <= 0) return false;
  return hugePagesOfferedBy({modes, static_cast<std::size_t>(length)},
                            prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1);
}

// Fresh anonymous pages at `hint` where that is free, elsewhere where the kernel puts them.
static std::byte* mapNear(std::uintptr_t hint, std::size_t bytes, int protection) {
  void* data = mmap(reinterpret_cast<void*>(hint), bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? nullptr : static_cast<std::byte*>(data);
}

std::byte* mapAnywhere(std::size_t bytes, int protection) { return mapNear(0, bytes, protection); }

// The kernel hands out address space from the top down, each new range just below the last,
// so a range it places has another right above it, and growing it means moving it: its
// page-table entries moved and the TLB flushed, which the tuning leg's placement rows set against
// growing where it lies (bench/results/RESULTS.md). A block at the place has free space above it
// and grows where it lies. Found from where the kernel would put a page, so it is as random as the
// kernel's own placement. Only a hint, and no reservation, which an address-space limit would
// count as memory: where the place is taken (another list's block), the kernel places the range.
std::uintptr_t placeWithRoom() {
  static const std::uintptr_t place = [] {
    if (!tuning::kPlaceWithRoom) return std::uintptr_t{0};
    const std::size_t page = pageSizes().base;
    void* probe = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return std::uintptr_t{0};
    munmap(probe, page);
    return placeWithRoomBelow(reinterpret_cast<std::uintptr_t>(probe), pageSizes());
  }();
  return place;
}

std::byte* mapWithRoom(std::size_t bytes, int protection) {
  return mapNear(placeWithRoom(), bytes, protection);
}

// A range of whole huge pages that starts on a huge-page boundary, so the kernel can
// back it with huge pages and later move it by whole huge-page entries. Kernels since 6.7
// put such ranges on a boundary by themselves; elsewhere the range is over-mapped by
// just enough to find one, and the slack is given back at once.
std::byte* mapAligned(std::size_t bytes, int protection, Mapper map, const PageSizes& sizes) {
  std::byte* exact = map(bytes, protection);
  if (exact == nullptr || reinterpret_cast<std::uintptr_t>(exact) % sizes.rangeUnit() == 0) return exact;
  munmap(exact, bytes);

  if (bytes > SIZE_MAX - slackOf(sizes)) return nullptr;
  std::byte* wide = map(bytes + slackOf(sizes), protection);
  if (wide == nullptr) return nullptr;
  const Trim trim = trimToBoundary(reinterpret_cast<std::uintptr_t>(wide), sizes);
  std::byte* start = wide + trim.head;
  if (trim.head != 0) munmap(wide, trim.head);
  if (trim.tail != 0) munmap(start + bytes, trim.tail);
  return start;
}

std::byte* remapAnywhere(std::byte* old, std::size_t oldBytes, std::size_t bytes) {
  void* data = mremap(old, oldBytes, bytes, MREMAP_MAYMOVE);
  return data == MAP_FAILED ? nullptr : static_cast<std::byte*>(data);
}

// A plain move asks for no more address space than the growth itself, and since Linux 6.7 a
// range of whole huge pages lands on a huge-page boundary by itself, where the kernel moves
// whole huge-page entries and copies nothing. Elsewhere the range is moved once more, onto an
// aligned target reserved without access (address space only), so that it can be backed by
// huge pages again; for that moment the target is counted beside it. Where even that is
// refused, the range stays where it is: its pages are all there, in entries of base pages.
Block growRange(Block old, std::size_t range, const PageSizes& sizes, Remapper remap, Mapper map,
                Mover move) {
  std::byte* data = remap(old.data, old.bytes, range);
  if (data == nullptr) return {};
  if (reinterpret_cast<std::uintptr_t>(data) % sizes.rangeUnit() == 0) return {data, range};
  std::byte* target = mapAligned(range, PROT_NONE, map, sizes);
  if (target == nullptr) return {data, range};
  std::byte* moved = move(data, range, target);
  if (moved == nullptr) {
    // The range is untouched; the kernel may have unmapped the target already, and unmapping
    // it again is harmless, since no other thread maps meanwhile (pages.hpp).
    munmap(target, range);
    return {data, range};
  }
  return {moved, range};
}

std::byte* moveOnto(std::byte* data, std::size_t bytes, std::byte* target) {
  void* moved = mremap(data, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  return moved == MAP_FAILED ? nullptr : static_cast<std::byte*>(moved);
}

std::size_t residentEnd(int error, std::size_t end, std::size_t whole) {
  switch (error) {
    case 0:
      return end;
    case ENOMEM:
      // Either the range is not mapped, which cannot be for a block this layer holds, or
      // "populating failed because there was not enough memory".
      return 0;
    default:
      // EINVAL: a kernel before 5.14, which does not know the advice. EAGAIN, EINTR: not now.
      // EFAULT, EHWPOISON: a page that could not be supplied, which a plain write would meet
      // too. In each case the writes fault the rest of the block in as they go.
      return whole;
  }
}

// Where the kernel gives huge pages, the first write to each huge page faults the whole of it in at
// once, as a call to make it resident would: the call saves nothing and adds an entry into the
// kernel for each (bench/results/RESULTS.md: the tuning leg, level or slower in every run), so the
// block is all writable as it is. In base pages a call saves a fault per page: so too where the
// block's range is whole base pages, which no huge page backs (PageSizes).
std::size_t makeResident(Block block, std::size_t from, bool hugePagesOffered, const PageSizes& sizes) {
  if (hugePagesOffered && sizes.rangesInHugePages()) return block.bytes;
  const auto [start, end] = residentStretch(from, tuning::kResidentBatch, block.bytes, sizes.base);
  const int error = madvise(block.data + start, end - start, MADV_POPULATE_WRITE) == 0 ? 0 : errno;
  return residentEnd(error, end, block.bytes);
}

}  // namespace detail

Block take(std::size_t bytes) {
  const std::size_t held = roundUp(bytes == 0 ? 1 : bytes, sizes().base);
  const std::size_t range = rangeOf(held);  // 0 where either rounding is past representable sizes
  if (range == 0) return {};
  std::byte* data = detail::mapAligned(range, PROT_READ | PROT_WRITE, detail::mapWithRoom, sizes());
  if (data == nullptr) return {};
  // Advice only: where the kernel has no huge pages to give, the range works in small ones.
  if (sizes().rangesInHugePages()) madvise(data, range, MADV_HUGEPAGE);
  return {data, held};
}

Block grow(Block old, std::size_t bytes) {
  if (bytes <= old.bytes) return old;
  const std::size_t range = rangeOf(bytes);
  if (range == 0) return {};
  const std::size_t oldRange = rangeOf(old.bytes);
  // Room the range holds already: taken where it is, without a call. A growth within it takes
  // no more than asked, so that where the kernel gives no huge pages, no more than that is made
  // resident ahead.
  if (range <= oldRange) return {old.data, roundUp(bytes, sizes().base)};
  return detail::growRange({old.data, oldRange}, range, sizes(), detail::remapAnywhere, detail::mapAnywhere);
}

std::size_t makeResident(Block block, std::size_t from) {
  return detail::makeResident(block, from, hugePagesOffered(), sizes());
}

void giveUp(Block block) noexcept {
  if (block.granted()) munmap(block.data, rangeOf(block.bytes));
}

}  // namespace pages
