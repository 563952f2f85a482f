// Peer: the floor of the job. The final storage is mapped once, and each word of each
// record is written once; nothing grows and nothing moves. Built in transparent huge pages on
// a boundary of the system's huge page, faulted in on first touch or (for the tuning leg) each
// made resident in one call just before it is written; in base pages faulted in on first touch;
// and in base pages with each next batch made resident in one call just before it is written,
// the page layer's own batch (tools/CMakeLists.txt reads it from tuning.hpp). The pages are the
// system's as the page layer finds them (pages::pageSizes), so that the floor lies where the
// list's storage would: where the layer lays no range in huge pages, neither does the floor.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "peer.hpp"
#include "platform/page_arithmetic.hpp"
#include "platform/pages.hpp"

namespace {

// Made resident in one call ahead of the writes: FLOOR_RESIDENT_BATCH bytes, or with
// FLOOR_RESIDENT_HUGE_PAGES the system's huge page; nothing (first touch) where both are 0.
constexpr std::size_t kBatch = FLOOR_RESIDENT_BATCH;
constexpr bool kAheadByHugePages = FLOOR_RESIDENT_HUGE_PAGES != 0;

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t count = peer::recordCount(argc, argv);
  const pages::PageSizes& sizes = pages::pageSizes();
  const bool huge = FLOOR_HUGE_PAGES && sizes.rangesInHugePages();
  const std::size_t unit = huge ? sizes.huge : sizes.base;
  const std::size_t batch = kAheadByHugePages ? sizes.huge : kBatch;
  const std::size_t bytes = pages::detail::roundUp(peer::recordBytes(count), unit);
  const std::size_t mapped = huge ? bytes + unit : bytes;
  void* range = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (range == MAP_FAILED) return 2;
  auto* base =
      reinterpret_cast<std::byte*>(pages::detail::roundUp(reinterpret_cast<std::uintptr_t>(range), unit));
  auto* persons = reinterpret_cast<Person*>(base);
  madvise(persons, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);

  std::size_t resident = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    if constexpr (kBatch != 0 || kAheadByHugePages) {
      if (static_cast<std::size_t>(i + 1) * sizeof(Person) > resident) {
        const std::size_t next = std::min(bytes, (resident / batch + 1) * batch);
        madvise(base + resident, next - resident, MADV_POPULATE_WRITE);
        resident = next;
      }
    }
    persons[i] = {peer::kName, i};
  }
  const int status = peer::showFirstRecords(persons, count);
  munmap(range, mapped);
  return status;
}
