// The page layer's tuned constants, in one place. Each was chosen from the benchmark's tuning
// leg (`bench/run.py --tuning`), which builds personlist's list with other values and runs each
// against the floor; its figures are in bench/RESULTS.md. The program takes these defaults.
#pragma once

#include <cstddef>

// 4 KiB pages made resident by one call ahead of the writes: the kernel zeroes each page it
// supplies, and a batch well inside the processor's L2 cache is still there when the records
// are written over it.
#ifndef PERSONLIST_RESIDENT_BATCH
#define PERSONLIST_RESIDENT_BATCH (std::size_t{256} << 10)
#endif

// The same in a block of transparent huge pages, where the first touch of each 2 MiB page
// faults it in whole: a whole huge page a call, so that no call asks again for what is there.
#ifndef PERSONLIST_HUGE_RESIDENT_BATCH
#define PERSONLIST_HUGE_RESIDENT_BATCH (std::size_t{2} << 20)
#endif

// The size from which a block is made of whole huge pages: where a 4 KiB fault is dear, the
// small pages of a larger small phase cost more than the one 2 MiB fault that replaces them.
#ifndef PERSONLIST_HUGE_FROM
#define PERSONLIST_HUGE_FROM (std::size_t{64} << 10)
#endif

// Whether a list's first block is placed, by hint, where it has free address space above it
// to grow in place, rather than where the kernel would put it, hard below another mapping.
#ifndef PERSONLIST_PLACE_WITH_ROOM
#define PERSONLIST_PLACE_WITH_ROOM 1
#endif

namespace pages::tuning {

constexpr std::size_t kResidentBatch = PERSONLIST_RESIDENT_BATCH;
constexpr std::size_t kHugeResidentBatch = PERSONLIST_HUGE_RESIDENT_BATCH;
constexpr std::size_t kHugeFrom = PERSONLIST_HUGE_FROM;
constexpr bool kPlaceWithRoom = PERSONLIST_PLACE_WITH_ROOM != 0;

static_assert(kResidentBatch % 4096 == 0 && kResidentBatch > 0, "batches are whole 4 KiB pages");
static_assert(kHugeResidentBatch % 4096 == 0 && kHugeResidentBatch > 0, "batches are whole 4 KiB pages");
static_assert((kHugeFrom & (kHugeFrom - 1)) == 0, "the huge-page threshold is a power of two");

}  // namespace pages::tuning
