// The page layer's tuned constants, each written here alone: the benchmark's tuning leg
// (`bench/run.py tuning`) and the floors read them from this file. That leg builds the list
// with other values and sets each against the default, paired; bench/results/RESULTS.md has its
// table.
#pragma once

#include <cstddef>

// Bytes of base pages made resident by one call ahead of the writes, where the kernel gives no
// huge pages (on Windows, committed and locked), rounded up to whole pages by each layer. Why
// this much: the tuning leg's table in bench/results/RESULTS.md, which sets each other value
// against it (a value is taken only when two runs show it better).
#ifndef PERSONLIST_RESIDENT_BATCH
#define PERSONLIST_RESIDENT_BATCH (std::size_t{256} << 10)
#endif

// Whether a list's first block on Linux is placed, by hint, where it has free address space
// above it to grow where it lies, or where the kernel puts it, hard below another mapping, so
// that each growth moves its page-table entries. The tuning leg's placement rows set the two
// against each other (bench/results/RESULTS.md).
#ifndef PERSONLIST_PLACE_WITH_ROOM
#define PERSONLIST_PLACE_WITH_ROOM 1
#endif

namespace pages::tuning {

constexpr std::size_t kResidentBatch = PERSONLIST_RESIDENT_BATCH;
constexpr bool kPlaceWithRoom = PERSONLIST_PLACE_WITH_ROOM != 0;

static_assert(kResidentBatch > 0, "a batch holds at least a page");

}  // namespace pages::tuning
