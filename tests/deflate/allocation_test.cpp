// Nothing is allocated while an entry is compressed: the record holds every table and buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "deflate/deflate_compressor.h"
#include "deflate_test_support.h"

namespace {

std::atomic<long> gAllocations{0};

}  // namespace

// Counts every allocation of the test program; only the window around CompressEntry is checked.
void* operator new(std::size_t size) {
  // Relaxed order is enough, as only the total matters and no other data is published through the
  // counter.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for size 0, while operator new must return a usable pointer, so one
  // byte is requested instead.
  if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
  throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept {
  std::free(pointer);
}
// The sized form is replaced as well, so that memory from malloc goes back to free whichever form
// the compiler picks.
void operator delete(void* pointer, std::size_t) noexcept {
  std::free(pointer);
}

namespace quorvex::testing {
namespace {

struct FixedBuffers {
  const Bytes* input = nullptr;
  size_t position = 0;
  // A fixed 1 MiB array leaves ample room for the output of 300000 input bytes, so draining needs
  // no growing container.
  uint8_t output[1 << 20];
  size_t produced = 0;
};

TEST(Allocation, CompressingAnEntryAllocatesNothing) {
  const Bytes input = SampleText(300000, 31);
  std::unique_ptr<DeflateCompressor> compressor = CreateCompressor();
  auto buffers = std::make_unique<FixedBuffers>();
  buffers->input = &input;
  uint8_t stage[kDefaultStageCapacity];
  uint16_t flagWord = 0;
  // Taken after the input, the compressor and the buffers exist, since creating them allocates.
  const long before = gAllocations.load();
  const uint32_t size = CompressEntry(
      *compressor, buffers.get(),
      [](DeflateCompressor& c, uint8_t* buffer, uint32_t maxCount) -> int32_t {
        auto& b = *static_cast<FixedBuffers*>(c.owner);
        const size_t n = std::min<size_t>(maxCount, b.input->size() - b.position);
        if (n != 0) std::memcpy(buffer, b.input->data() + b.position, n);
        b.position += n;
        return static_cast<int32_t>(n);
      },
      [](void* owner, uint8_t* buffer, uint32_t* count) {
        auto& b = *static_cast<FixedBuffers*>(owner);
        if (*count != 0) std::memcpy(b.output + b.produced, buffer, *count);
        b.produced += *count;
        *count = 0;
      },
      8, stage, sizeof stage, &flagWord);
  // This check comes first because the assertions and vectors below may allocate themselves.
  EXPECT_EQ(gAllocations.load(), before);
  EXPECT_EQ(compressor->failureText, nullptr);
  ASSERT_EQ(size, buffers->produced);
  Bytes restored;
  ASSERT_TRUE(InflateRaw(Bytes(buffers->output, buffers->output + size), restored));
  EXPECT_EQ(restored, input);
}

}  // namespace
}  // namespace quorvex::testing
