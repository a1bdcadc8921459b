#include "platform/memory.h"

namespace quorvex::platform {

// Windows commits a heap block's pages when it is allocated and has no call that fills in their
// page tables ahead of the writes without writing: the first writes pay for them.
bool PopulateForWriting(std::byte*, size_t) {
  return false;
}

}  // namespace quorvex::platform
