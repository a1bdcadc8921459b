#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quorvex::platform {

void AdviseBulkWrite(void* start, size_t size) {
#ifdef MADV_HUGEPAGE
  // Only whole pages inside the range: madvise takes page-aligned ranges.
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0 || size == 0) return;
  const auto page = static_cast<uintptr_t>(pageSize);
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace quorvex::platform
