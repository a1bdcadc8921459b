// Where an archive's bytes come from when they are not a file the library opens by path: the
// caller's own random-access source, read at offsets.
//
//   class Blob : public quorvex::RandomAccessInput { ... };
//   quorvex::Reader reader;
//   reader.Open(std::make_shared<Blob>(...));
//
// An archive already in memory needs none of this: Reader::Open takes a std::span of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "quorvex/export.h"

namespace quorvex {

// An archive's bytes, read at any offset. The library never calls two of its functions at once
// (a reader serialises its calls to one source, whichever threads its entry streams run on), so
// an implementation needs no locking of its own.
class QUORVEX_API RandomAccessInput {
 public:
  virtual ~RandomAccessInput() = default;

  // The number of bytes; the same on every call while a reader has the source open.
  virtual uint64_t Size() = 0;

  // Copies up to `into.size()` bytes from `offset` (never past Size()) into `into`.
  // Return values: the count delivered, fewer than asked only at the end; none when the read
  // failed, which fails the reader's call as an unreadable archive.
  virtual std::optional<size_t> ReadAt(uint64_t offset, std::span<std::byte> into) = 0;
};

}  // namespace quorvex
