// Says what the page layer and the list take on the system it runs on, for the judges of the
// program's runs (the end-to-end driver, the kernel leg's guest): the system's pages as the layer
// works in them, the batch it makes resident ahead of the writes, and the job's first and last
// blocks as the list takes them through the layer itself, grown as the job grows it (by the list's
// own growth, each time it is full) but with no record written, which would cost a slow guest
// seconds. One "name=value" a line, which a shell can source as it is and Python reads as easily.
#include <cstdint>
#include <cstdio>

#include "growable_array.hpp"
#include "job.hpp"
#include "person.hpp"
#include "platform/page_arithmetic.hpp"
#include "platform/pages.hpp"
#include "platform/tuning.hpp"

namespace {

// The page layer as the program's list uses it, noting the first block and the last.
struct NotedStorage {
  std::size_t* first;
  std::size_t* last;

  pages::Block note(pages::Block block) {
    if (block.granted()) *(*first == 0 ? first : last) = block.bytes;
    return block;
  }
  pages::Block take(std::size_t bytes) { return note(pages::take(bytes)); }
  pages::Block grow(pages::Block old, std::size_t bytes) { return note(pages::grow(old, bytes)); }
  std::size_t makeResident(pages::Block block, std::size_t from) { return pages::makeResident(block, from); }
  void giveUp(pages::Block block) noexcept { pages::giveUp(block); }
};

void say(const char* name, std::uint64_t value) {
  std::printf("%s=%llu\n", name, static_cast<unsigned long long>(value));
}

}  // namespace

int main() {
  std::size_t firstBlock = 0;
  std::size_t lastBlock = 0;
  {
    // The job's growths: the first room, then each time the list is full and one more record comes.
    using List = GrowableArray<Person, NotedStorage>;
    List list(NotedStorage{&firstBlock, &lastBlock});
    auto failure = list.reserve(job::kFirstCapacity);
    while (!failure && list.capacity() < static_cast<std::size_t>(job::kRecordCount)) {
      const auto grown = grownCapacity(list.capacity(), list.capacity() + 1, List::kMaxCapacity);
      failure = grown ? list.reserve(*grown) : GrowthFailure{list.capacity() + 1, 0};
    }
    if (failure) {
      std::fputs("page_geometry: out of memory growing the job's list\n", stderr);
      return 2;
    }
  }
  const pages::PageSizes& sizes = pages::pageSizes();
  const std::size_t batch = pages::detail::roundUp(pages::tuning::kResidentBatch, sizes.base);
  say("base", sizes.base);
  say("huge", sizes.huge);
  say("ranges_in_huge_pages", sizes.rangesInHugePages() ? 1 : 0);
  say("range_unit", sizes.rangeUnit());
  say("resident_batch", batch);
  say("batch_pages", batch / sizes.base);
  say("records", static_cast<std::uint64_t>(job::kRecordCount));
  say("record_bytes", sizeof(Person));
  say("first_block", firstBlock);
  say("last_block", lastBlock == 0 ? firstBlock : lastBlock);
  say("last_range", pages::detail::roundUp(lastBlock == 0 ? firstBlock : lastBlock, sizes.rangeUnit()));
  return 0;
}
