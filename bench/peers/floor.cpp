// Peer: the floor of the job. The final storage is mapped once, and each word of each
// record is written once; nothing grows and nothing moves. Built in transparent huge pages on
// a boundary of the system's huge page, faulted in on first touch or (for the tuning leg) each
// made resident in one call just before it is written; in base pages faulted in on first touch;
// and in base pages with each next batch made resident in one call just before it is written,
// the page layer's own batch (bench/CMakeLists.txt reads it from tuning.hpp).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "peer.hpp"

namespace {

constexpr std::size_t kBatch = FLOOR_RESIDENT_BATCH;  // bytes; 0 for first touch

// The system's huge page, as the page layer reads it (hpage_pmd_size, or 2 MiB where the kernel
// does not say), with plain calls that take no memory of their own, which the faults would count.
std::size_t hugePage() {
  char text[32] = {};
  const int file = open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::size_t{2} << 20;
  const ssize_t length = read(file, text, sizeof text - 1);
  close(file);
  // By hand, as the page layer reads it: strtoull would load the C library's locale first.
  std::size_t size = 0;
  for (ssize_t at = 0; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
    size = size * 10 + static_cast<std::size_t>(text[at] - '0');
  }
  return size != 0 ? size : std::size_t{2} << 20;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t count = peer::recordCount(argc, argv);
  const std::size_t hugePageBytes = FLOOR_HUGE_PAGES ? hugePage() : 1;
  std::size_t bytes = peer::recordBytes(count);
  if (FLOOR_HUGE_PAGES) bytes = (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
  const std::size_t mapped = FLOOR_HUGE_PAGES ? bytes + hugePageBytes : bytes;
  void* range = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (range == MAP_FAILED) return 2;
  auto address = reinterpret_cast<std::uintptr_t>(range);
  if (FLOOR_HUGE_PAGES) address = (address + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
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
