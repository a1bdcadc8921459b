// Memory the archive code fills itself: asking the system to back it with pages before the bytes
// are written, so that the cost of a first touch (the kernel clearing each fresh page) can be paid
// on another thread while this one decodes.
#pragma once

#include <cstddef>

namespace quorvex::platform {

// The granule PopulateForWriting works in; a range is trimmed inward to whole pages of it.
inline constexpr size_t kPopulatedPageSize = 4096;

// Backs the whole pages inside [begin, begin + size) with writable memory, as a first write to
// each would, without changing a byte of it. The range must lie in one allocation of this
// process. Safe beside threads that write into the same range: what they wrote stays.
// Return values: true when the pages are in place; false when this system cannot do it (then
// nothing changed, and first writes pay for their pages as usual).
bool PopulateForWriting(std::byte* begin, size_t size);

}  // namespace quorvex::platform
