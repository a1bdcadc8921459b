// Memory the archive code fills in bulk.
#pragma once

#include <cstddef>

namespace quorvex::platform {

// Asks the system to back the pages of [start, start + size) with large pages, where it can: a
// buffer of gigabytes that is about to be written through then takes a few thousand page faults
// instead of hundreds of thousands, which otherwise cost more than the writing. A hint only:
// nothing changes where the system has no such pages or declines. Call before the first write.
void AdviseBulkWrite(void* start, size_t size);

}  // namespace quorvex::platform
