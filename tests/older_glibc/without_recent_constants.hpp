// Read first in the check that the Linux page layer and its test build against an older C
// library's headers: <sys/mman.h> as glibc before 2.35 and 2.28 has it, without the constants
// for MADV_POPULATE_WRITE (Linux 5.14) and MAP_FIXED_NOREPLACE (Linux 4.17).
#pragma once

#include <sys/mman.h>

#undef MADV_POPULATE_WRITE
#undef MAP_FIXED_NOREPLACE
