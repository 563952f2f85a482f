// Peer: the floor of the job on Windows. The final storage is reserved and committed once,
// and each word of each record is written once. Built twice: pages faulted in on first
// touch, and each next batch made resident just before it is written, by locking it into
// the working set and letting it go again.
#include "platform/windows_api.hpp"

#include <algorithm>
#include <cstdint>

#include "peer.hpp"

namespace {

constexpr std::size_t kBatch = FLOOR_RESIDENT_BATCH;  // bytes; 0 for first touch
// What the batched loop divides by. Outside a template MSVC still compiles the branch that
// `if constexpr` discards, and would warn of a division by zero in the first-touch build.
constexpr std::size_t kGrid = kBatch == 0 ? 1 : kBatch;

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t count = peer::recordCount(argc, argv);
  const std::size_t storageBytes = peer::recordBytes(count);
  void* range = VirtualAlloc(nullptr, storageBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (range == nullptr) return 2;
  auto* persons = static_cast<Person*>(range);
  if constexpr (kBatch == 0) {
    for (std::int64_t i = 0; i < count; ++i) persons[i] = {peer::kName, i};
  } else {
    SIZE_T minimum = 0;
    SIZE_T maximum = 0;
    GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum);
    SetProcessWorkingSetSize(GetCurrentProcess(), minimum + kBatch, maximum + kBatch);
    auto* const bytes = static_cast<std::byte*>(range);
    std::size_t resident = 0;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::size_t end = static_cast<std::size_t>(i + 1) * sizeof(Person);
      if (end > resident) {
        const std::size_t next = std::min(storageBytes, (resident / kGrid + 1) * kGrid);
        if (VirtualLock(bytes + resident, next - resident)) VirtualUnlock(bytes + resident, next - resident);
        resident = next;
      }
      persons[i] = {peer::kName, i};
    }
  }
  const int status = peer::showFirstRecords(persons, count);
  VirtualFree(range, 0, MEM_RELEASE);
  return status;
}
