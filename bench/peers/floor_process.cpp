// Peer: the floor of the process itself. The huge-page floor's storage and writes with nothing
// else: no C++ runtime, no formatting library, no signal set-up, only the page layer's reading of
// the system's pages; the line is put together by hand on the stack and leaves in one write.
// Linked fully static (bench/CMakeLists.txt), so that the process starts with no dynamic loader
// either: what it costs above the huge-page floor's time is what the C library's start costs a
// program of this job.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "job.hpp"
#include "person.hpp"
#include "platform/page_arithmetic.hpp"
#include "platform/pages.hpp"

namespace {

// "[", "]", the line feed, and for each record shown its braces, name, space, at most twenty
// digits and the space after it.
constexpr std::size_t kLineBytes = 3 + job::kShownCount * (job::kName.size() + 4 + 20);

std::int64_t recordCount(int argc, char** argv) {
  if (argc < 2) return job::kRecordCount;
  std::int64_t count = 0;
  for (const char* digit = argv[1]; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9' || count > (INT64_MAX - 9) / 10) return -1;
    count = count * 10 + (*digit - '0');
  }
  return argc == 2 && count > 0 ? count : -1;
}

char* put(char* out, std::int64_t age) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + age % 10);
    age /= 10;
  } while (age != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t count = recordCount(argc, argv);
  if (count < 0) return 2;
  // Where the page layer lays ranges in huge pages; elsewhere in base pages, as it would.
  const pages::PageSizes& sizes = pages::pageSizes();
  const std::size_t unit = sizes.rangeUnit();
  const std::size_t bytes = pages::detail::roundUp(static_cast<std::size_t>(count) * sizeof(Person), unit);
  void* range = mmap(nullptr, bytes + unit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (range == MAP_FAILED) return 2;
  auto* persons =
      reinterpret_cast<Person*>(pages::detail::roundUp(reinterpret_cast<std::uintptr_t>(range), unit));
  if (sizes.rangesInHugePages()) madvise(persons, bytes, MADV_HUGEPAGE);
  for (std::int64_t i = 0; i < count; ++i) persons[i] = {job::kName, i};

  char line[kLineBytes];
  char* out = line;
  *out++ = '[';
  for (std::int64_t i = 0; i < count && i < static_cast<std::int64_t>(job::kShownCount); ++i) {
    if (i != 0) *out++ = ' ';
    *out++ = '{';
    for (const char c : persons[i].name) *out++ = c;
    *out++ = ' ';
    out = put(out, persons[i].age);
    *out++ = '}';
  }
  *out++ = ']';
  *out++ = '\n';
  const auto length = static_cast<std::size_t>(out - line);
  return write(STDOUT_FILENO, line, length) == static_cast<ssize_t>(length) ? 0 : 1;
}
