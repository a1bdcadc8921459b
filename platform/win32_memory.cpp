#include "platform/memory.h"

namespace quorvex::platform {

// Large pages on Windows need a privilege that ordinary programs lack; the hint is not given.
void AdviseBulkWrite(void*, size_t) {}

}  // namespace quorvex::platform
