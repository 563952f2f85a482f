// Peer: the floor of the job. The final storage is mapped once, and each word of each
// record is written once; nothing grows and nothing moves. Built in transparent huge pages on
// a 2 MiB boundary, faulted in on first touch or (for the tuning leg) each made resident in one
// call just before it is written; in 4 KiB pages faulted in on first touch; and in 4 KiB pages
// with each next batch made resident in one call just before it is written, the page layer's
// own batch (bench/CMakeLists.txt reads it from tuning.hpp).
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "peer.hpp"

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBatch = FLOOR_RESIDENT_BATCH;  // bytes; 0 for first touch

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t count = peer::recordCount(argc, argv);
  std::size_t bytes = peer::recordBytes(count);
  if (FLOOR_HUGE_PAGES) bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  const std::size_t mapped = FLOOR_HUGE_PAGES ? bytes + kHugePage : bytes;
  void* range = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (range == MAP_FAILED) return 2;
  auto address = reinterpret_cast<std::uintptr_t>(range);
  if (FLOOR_HUGE_PAGES) address = (address + kHugePage - 1) / kHugePage * kHugePage;
  auto* persons = reinterpret_cast<Person*>(address);
  madvise(persons, bytes, FLOOR_HUGE_PAGES ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);

  auto* base = reinterpret_cast<std::byte*>(persons);
  std::size_t resident = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    if constexpr (kBatch != 0) {
      if (static_cast<std::size_t>(i + 1) * sizeof(Person) > resident) {
        const std::size_t next = std::min(bytes, (resident / kBatch + 1) * kBatch);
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
