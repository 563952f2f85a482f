// The page layer's tuned constants, each written here alone: the benchmark's tuning leg
// (`bench/run.py tuning`) and the floors read them from this file. That leg builds the list
// with other values and sets each against the default, paired; bench/RESULTS.md has its table.
#pragma once

#include <cstddef>

// 4 KiB pages made resident by one call ahead of the writes. No batch measured is faster
// beyond the noise: 512 KiB and 1 MiB run level with it, smaller and larger ones as fast or a
// few per cent slower.
#ifndef PERSONLIST_RESIDENT_BATCH
#define PERSONLIST_RESIDENT_BATCH (std::size_t{256} << 10)
#endif

// The same in a block of transparent huge pages: one huge page a call. Batches of 256 KiB and
// less are slower beyond the noise; from 512 KiB up they run level with it.
#ifndef PERSONLIST_HUGE_RESIDENT_BATCH
#define PERSONLIST_HUGE_RESIDENT_BATCH (std::size_t{2} << 20)
#endif

// The size from which a block is made of whole huge pages. Every threshold from 16 KiB to
// 256 KiB runs level with this one at a million records, where the small phase weighs most;
// this one holds no 2 MiB page for a list of a few thousand records.
#ifndef PERSONLIST_HUGE_FROM
#define PERSONLIST_HUGE_FROM (std::size_t{64} << 10)
#endif

namespace pages::tuning {

constexpr std::size_t kResidentBatch = PERSONLIST_RESIDENT_BATCH;
constexpr std::size_t kHugeResidentBatch = PERSONLIST_HUGE_RESIDENT_BATCH;
constexpr std::size_t kHugeFrom = PERSONLIST_HUGE_FROM;

static_assert(kResidentBatch % 4096 == 0 && kResidentBatch > 0, "batches are whole 4 KiB pages");
static_assert(kHugeResidentBatch % 4096 == 0 && kHugeResidentBatch > 0, "batches are whole 4 KiB pages");
static_assert((kHugeFrom & (kHugeFrom - 1)) == 0, "the huge-page threshold is a power of two");

}  // namespace pages::tuning
