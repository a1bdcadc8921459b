// Where an archive's bytes come from, or go, when they are not a file the library opens by path:
// the caller's own random-access source, read at offsets, and the caller's sink, written in order.
//
//   class Blob : public quorvex::RandomAccessInput { ... };
//   quorvex::Reader reader;
//   reader.Open(std::make_shared<Blob>(...));
//
// An archive already in memory needs none of this: Reader::Open takes a std::span of its bytes,
// and Writer::Create a std::vector to fill.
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

// Where a Writer puts an archive in order, once: a pipe, a socket, a network stream. Nothing is
// written twice, so the archive has the streaming layout: every entry's local header has bit 3
// set and zeros for its CRC-32 and sizes, a data descriptor (with its signature; 8-byte sizes
// where the entry might pass 4 GiB, decided from the source's size before its data) follows the
// data, and the central directory comes at the end. Every reader of ZIP files reads it; a reader
// that walks a stream finds each entry's end from its data or its descriptor.
//
// Calls come from the thread that calls the Writer, one at a time.
class QUORVEX_API OutputSink {
 public:
  virtual ~OutputSink() = default;

  // Takes all of `bytes`; false when it cannot, which fails the writer's call (kWriteFailed) and
  // every later one: a stream with a gap is no archive.
  virtual bool Write(std::span<const std::byte> bytes) = 0;

  // After the last byte (Writer::Close): false when the bytes could not be delivered in the end.
  virtual bool Finish() { return true; }
};

}  // namespace quorvex
