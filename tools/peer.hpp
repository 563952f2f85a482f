// What every program in the benchmark shares with personlist: the job (job.hpp) and the one
// line of output, written the same way, so that only the list building differs. The record count is
// the program's own (job.hpp), or the count given as the one argument (the benchmark's scale leg).
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "job.hpp"
#include "person.hpp"
#include "platform/streams.hpp"

namespace peer {

using job::kFirstCapacity;
using job::kName;
using job::kRecordCount;
using job::kShownCount;

inline std::int64_t recordCount(int argc, char** argv) {
  if (argc < 2) return kRecordCount;
  std::int64_t count = 0;
  const char* end = argv[1] + std::strlen(argv[1]);
  const auto [stop, error] = std::from_chars(argv[1], end, count);
  if (argc > 2 || error != std::errc{} || stop != end || count < 1) {
    std::fprintf(stderr, "usage: %s [RECORDS]  (a whole number from 1; %lld when not given)\n", argv[0],
                 static_cast<long long>(kRecordCount));
    std::exit(2);
  }
  return count;
}

inline std::size_t recordBytes(std::int64_t count) {
  return static_cast<std::size_t>(count) * sizeof(Person);
}

// Writes the first records, up to a hundred, as the program does.
inline int showFirstRecords(const Person* records, std::int64_t count) {
  const auto shown = std::min(kShownCount, static_cast<std::size_t>(count));
  static_cast<void>(streams::writeStandardOutput(formatLine(PersonView(records, shown))));
  return 0;
}

}  // namespace peer
