#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace quorvex::platform {

bool PopulateForWriting(std::byte* begin, size_t size) {
#if defined(MADV_POPULATE_WRITE)
  const auto first = reinterpret_cast<uintptr_t>(begin);
  const uintptr_t start = (first + kPopulatedPageSize - 1) & ~(kPopulatedPageSize - 1);
  const uintptr_t end = (first + size) & ~(kPopulatedPageSize - 1);
  if (end <= start) return true;
  // Linux 5.14 and later; an older kernel answers EINVAL and the writes fault as they go.
  return madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
  (void)begin;
  (void)size;
  return false;
#endif
}

}  // namespace quorvex::platform
