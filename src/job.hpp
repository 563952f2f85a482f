// The job, stated once: how many records, the room reserved first, how many are shown, the
// name they all share, and the loop that fills the list. The program does it through here, and
// so do the benchmark's tuning builds of the list (bench/peers/personlist_scale.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "growable_array.hpp"

namespace job {

// The benchmark builds the program itself at other sizes with this defined, so that its scale
// leg measures the program's own code, and the kernel leg of the tests builds it at a thousand
// records; the program as it ships is built without it.
#ifndef PERSONLIST_RECORD_COUNT
#define PERSONLIST_RECORD_COUNT 10'000'000
#endif

constexpr std::size_t kFirstCapacity = 512;
constexpr std::int64_t kRecordCount = PERSONLIST_RECORD_COUNT;
constexpr std::size_t kShownCount = 100;
// Every record refers to these same three characters, which live for the whole run.
constexpr std::string_view kName = "aaa";

// Compared as numbers, not by the usual conversions: one count is signed and the other is not,
// which MSVC warns of even between constants.
static_assert(std::cmp_less_equal(kShownCount, kRecordCount), "the records shown are among those built");

// Makes `list` with room for kFirstCapacity records and appends `count` of them, ages 0 upward,
// each built in place. Stops at the first storage that cannot be had, and gives what it was.
template <class List>
[[nodiscard]] std::optional<GrowthFailure> fill(List& list, std::int64_t count) {
  if (auto failure = list.reserve(kFirstCapacity)) return failure;
  for (std::int64_t i = 0; i < count; ++i) {
    if (auto failure = list.emplaceBack(kName, i)) return failure;
  }
  return std::nullopt;
}

}  // namespace job
