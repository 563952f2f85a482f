// What every program in the benchmark shares with personlist: the job's sizes and
// the one line of output, written the same way, so that only the list building differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "person.hpp"
#include "platform/streams.hpp"

namespace peer {

constexpr std::size_t kFirstCapacity = 512;
constexpr std::int64_t kRecordCount = 10'000'000;
constexpr std::size_t kShownCount = 100;
constexpr std::string_view kName = "aaa";
constexpr std::size_t kRecordBytes = static_cast<std::size_t>(kRecordCount) * sizeof(Person);

inline int showFirstRecords(const Person* records) {
  static_cast<void>(streams::writeStandardOutput(formatLine(PersonView(records, kShownCount))));
  return 0;
}

}  // namespace peer
