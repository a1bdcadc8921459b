// Deflating a whole buffer, as one chunk of a stream or as a whole stream, by the engine that
// serves the level best. Measured on binaries, libraries and documents (1 MiB chunks), libdeflate
// is both smaller and faster than our compressor at every level from 1 to 8 (at level 6 it is
// smaller than our level 8 and over three times as fast), and its levels 9 to 11 are smaller
// still; so where the build has it, it deflates levels 1 to 11. The highest level is our own
// near-optimal parse (deflate/optimal_deflate.h) in every build: smaller than libdeflate's level
// 12 on every input measured (0.03% to 0.5% on a source tree, libraries, documents and text), in
// 1.1 to 1.6 times its time. Our level-8 compressor serves the other levels in builds without
// libdeflate (9 to 11 then run as 8), and the described entries and --single-stream, whose
// level-8 stream is exact (add_entry.cpp), never come here.
//
// A chunk that the stream continues after must end byte-aligned at a block boundary with no
// final block: libdeflate always ends with a final block, so its final bit is found (zlib's
// inflate stops at each block boundary) and cleared, and an empty stored block follows.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace quorvex {

// The highest level of the archive commands: our near-optimal parse (optimal_deflate.h).
inline constexpr int32_t kHighestLevel = 12;

// Whether entries at `level` are deflated even where they look incompressible (names with an
// archive extension, content that samples as random): at the highest level the smallest archive
// is the point, and deflate still takes a fraction of a percent off compressed files. What
// deflate does not shrink is stored all the same.
inline constexpr bool DeflatesEverything(int32_t level) {
  return level >= kHighestLevel;
}

// An allocator whose growing leaves new elements unset: a compressor's output reserved for the
// worst case (a little more than its input) is then touched, and made resident, only as far as
// the output reaches, which is a fraction of it for most data.
template <typename T>
struct LeftUnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = LeftUnsetAllocator<U>;
  };
  LeftUnsetAllocator() = default;
  template <typename U>
  LeftUnsetAllocator(const LeftUnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// A deflated chunk or stream.
using DeflatedBytes = std::vector<uint8_t, LeftUnsetAllocator<uint8_t>>;

class BufferDeflater {
 public:
  explicit BufferDeflater(int32_t level);
  ~BufferDeflater();
  BufferDeflater(const BufferDeflater&) = delete;
  BufferDeflater& operator=(const BufferDeflater&) = delete;

  // Replaces `output` with `input` deflated: a complete stream when `last`, else a chunk that
  // the stream continues after. ORs into `flags` the general-purpose flag bits of the level.
  // False when the engine failed (its consistency checks fired, or memory ran out).
  bool Compress(std::span<const uint8_t> input, bool last, DeflatedBytes& output, uint16_t& flags);

  int32_t level() const { return level_; }

  struct Engines;

 private:
  int32_t level_;
  std::unique_ptr<Engines> engines_;
};

}  // namespace quorvex
