// Pages on Linux: mmap for fresh ranges, mremap to move a range by its page-table
// entries instead of copying its bytes, and transparent huge pages for large ranges.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "platform/pages.hpp"

namespace pages {
namespace {

constexpr std::size_t kPage = 4096;  // the base page of x86-64
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size on a range is made of whole, aligned huge pages. One 2 MiB fault
// costs less than the 64 faults of 4 KiB that the same 256 KiB would take in small
// pages; the price is at most 1.75 MiB resident beyond what a list this size holds.
constexpr std::size_t kHugeFrom = kHugePage / 8;

bool isHuge(std::size_t bytes) { return bytes >= kHugeFrom; }

// `bytes` rounded up to a whole number of `unit`s (a power of two), 0 when that is not representable.
std::size_t roundUp(std::size_t bytes, std::size_t unit) {
  if (bytes > SIZE_MAX - (unit - 1)) return 0;
  return (bytes + unit - 1) & ~(unit - 1);
}

// The length of the range that holds `bytes`: whole huge pages for large ranges,
// so that a move never has to split one.
std::size_t rangeFor(std::size_t bytes) {
  const std::size_t small = roundUp(bytes, kPage);
  return isHuge(small) ? roundUp(small, kHugePage) : small;
}

std::byte* map(std::size_t bytes, int protection) {
  void* data = mmap(nullptr, bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? nullptr : static_cast<std::byte*>(data);
}

bool isHugeAligned(const std::byte* address) {
  return reinterpret_cast<std::uintptr_t>(address) % kHugePage == 0;
}

// A range of whole huge pages that starts on a huge-page boundary, so the kernel can
// back it with 2 MiB pages and later move it by whole 2 MiB entries. Recent kernels put
// such ranges on a boundary by themselves; elsewhere the range is over-mapped by just
// enough to find one, and the slack is given back at once.
std::byte* mapHugeAligned(std::size_t bytes, int protection) {
  std::byte* exact = map(bytes, protection);
  if (exact == nullptr || isHugeAligned(exact)) return exact;
  munmap(exact, bytes);

  constexpr std::size_t kSlack = kHugePage - kPage;
  if (bytes > SIZE_MAX - kSlack) return nullptr;
  std::byte* wide = map(bytes + kSlack, protection);
  if (wide == nullptr) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(wide);
  const std::size_t head = roundUp(address, kHugePage) - address;
  std::byte* start = wide + head;
  if (head != 0) munmap(wide, head);
  if (head != kSlack) munmap(start + bytes, kSlack - head);
  return start;
}

}  // namespace

Block take(std::size_t bytes) {
  const std::size_t range = rangeFor(bytes == 0 ? 1 : bytes);
  if (range == 0) return {};
  if (!isHuge(range)) {
    std::byte* data = map(range, PROT_READ | PROT_WRITE);
    return data == nullptr ? Block{} : Block{data, range};
  }
  std::byte* data = mapHugeAligned(range, PROT_READ | PROT_WRITE);
  if (data == nullptr) return {};
  // Advice only: where the kernel has no huge pages to give, the range works in small ones.
  madvise(data, range, MADV_HUGEPAGE);
  return {data, range};
}

Block grow(Block old, std::size_t bytes) {
  if (bytes <= old.bytes) return old;
  const std::size_t range = rangeFor(bytes);
  if (range == 0) return {};

  if (!isHuge(range)) {
    void* data = mremap(old.data, old.bytes, range, MREMAP_MAYMOVE);
    return data == MAP_FAILED ? Block{} : Block{static_cast<std::byte*>(data), range};
  }

  if (!isHuge(old.bytes)) {
    // A small range lies in 4 KiB pages at no particular address; moving it would leave
    // the start of the new range in small pages, while copying its few bytes costs nothing.
    Block fresh = take(range);
    if (!fresh.granted()) return {};
    std::memcpy(fresh.data, old.data, old.bytes);
    giveUp(old);
    return fresh;
  }

  // Reserve an aligned target without access, so that it is only address space: the move
  // below replaces it, and memory is charged for the grown range alone, as late as can be.
  std::byte* target = mapHugeAligned(range, PROT_NONE);
  if (target == nullptr) return {};
  // Both ends aligned and whole huge pages: the kernel moves 2 MiB entries, nothing is
  // copied, and the range keeps its huge-page advice.
  void* data = mremap(old.data, old.bytes, range, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (data == MAP_FAILED) {
    // The kernel may have unmapped the target already; unmapping it again is harmless
    // in this single-threaded program, and the old range is untouched either way.
    munmap(target, range);
    return {};
  }
  return {static_cast<std::byte*>(data), range};
}

void giveUp(Block block) noexcept {
  if (block.granted()) munmap(block.data, block.bytes);
}

}  // namespace pages
