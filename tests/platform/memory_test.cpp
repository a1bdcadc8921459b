// Backing pages ahead of a writer must never change a byte: not those already written, not those
// a writer puts there while the pages are backed.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <thread>

#include "platform/pages_ahead.h"

namespace quorvex::platform {
namespace {

std::byte PatternAt(size_t i) {
  return static_cast<std::byte>((i * 131) >> 7);
}

// Fresh storage (large enough to come straight from the system), a part of it written, then every
// page backed, an unaligned range as well as the whole: what was written is still there.
TEST(PopulateForWriting, KeepsWhatWasWritten) {
  constexpr size_t kSize = size_t{8} << 20;
  const auto storage = std::make_unique_for_overwrite<std::byte[]>(kSize);
  for (size_t i = 0; i < kSize; i += 3 * kPopulatedPageSize + 17)
    storage[i] = PatternAt(i);
  PopulateForWriting(storage.get() + 5, kSize / 2);
  PopulateForWriting(storage.get(), kSize);
  for (size_t i = 0; i < kSize; i += 3 * kPopulatedPageSize + 17)
    ASSERT_EQ(storage[i], PatternAt(i)) << i;
}

// A writer filling a region front to back while PagesAhead backs it, and one that stops early
// (the object goes while its thread waits ahead of the writer): every byte is the writer's.
TEST(PagesAhead, WriterBytesSurvive) {
  constexpr size_t kSize = size_t{96} << 20;
  const auto storage = std::make_unique_for_overwrite<std::byte[]>(kSize);
  for (const size_t stop : {kSize, PagesAhead::kSlice * 3 + 5}) {
    {
      PagesAhead ahead(std::span(storage.get(), kSize));
      for (size_t i = 0; i < stop; ++i) {
        storage[i] = PatternAt(i);
        if (i % 65536 == 0) ahead.Reached(i);
      }
    }
    for (size_t i = 0; i < stop; ++i)
      ASSERT_EQ(storage[i], PatternAt(i)) << i;
  }
}

}  // namespace
}  // namespace quorvex::platform
