// What the tests can see of the pages, as each system says it: whether the layer makes stretches
// resident ahead of the writes here, and whether a page is resident now.
#pragma once

#include <cstddef>

namespace residency {

// Whether the layer's makeResident makes its stretches resident, rather than leaving them to the
// first write (where the kernel gives huge pages, or lacks the call that populates).
bool madeAhead();

// Whether every page that holds a byte of [from, from + bytes) is ready for the writes without
// a fault of its own: in memory (Linux, mincore), or committed for reading and writing (Windows,
// VirtualQuery).
bool isResident(const std::byte* from, std::size_t bytes);

}  // namespace residency
