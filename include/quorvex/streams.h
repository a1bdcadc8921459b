// Where an archive's bytes come from, or go, when they are not a file the library opens by path:
// the caller's own random-access source, read at offsets; the caller's sink, written in order;
// and the caller's random-access output, written at offsets as a file is.
//
//   class Blob : public quorvex::RandomAccessInput { ... };
//   quorvex::Reader reader;
//   reader.Open(std::make_shared<Blob>(...));
//
// An archive already in memory needs none of this: Reader::Open takes a std::span of its bytes,
// and Writer::Create a std::vector to fill or a std::span of fixed size.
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
// Calls come one at a time: from the thread that calls the Writer, or, while AddAll runs on
// several jobs, from the job whose entry is going in (never two at once).
class QUORVEX_API OutputSink {
 public:
  virtual ~OutputSink() = default;

  // Takes all of `bytes`; false when it cannot, which fails the writer's call (kWriteFailed) and
  // every later one: a stream with a gap is no archive.
  virtual bool Write(std::span<const std::byte> bytes) = 0;

  // After the last byte (Writer::Close): false when the bytes could not be delivered in the end.
  virtual bool Finish() { return true; }
};

// Where a Writer puts an archive that it may write at any offset up to what it wrote so far, as
// it writes a file: a caller's seekable stream or storage. The archive gets a file's layout, byte
// for byte what Writer::Create(path) writes: each local header is written back with its entry's
// CRC-32 and sizes once the data is in, and no entry has a data descriptor that a file's would
// not have.
//
// Calls come one at a time: from the thread that calls the Writer, or, while AddAll runs on
// several jobs, from the job whose entry is going in (never two at once).
class QUORVEX_API RandomAccessOutput {
 public:
  virtual ~RandomAccessOutput() = default;

  // Writes all of `bytes` at `offset`, which is never past the end of what was written before:
  // the writer goes back only to complete a header it wrote. False when it cannot, which fails
  // the writer's call (kWriteFailed) and Close.
  virtual bool WriteAt(uint64_t offset, std::span<const std::byte> bytes) = 0;

  // After the last byte (Writer::Close): the archive is the first `size` bytes written. Anything
  // written past them belonged to an entry that failed and was taken back; a file would be cut
  // to `size`. False when the archive could not be completed, which fails Close.
  virtual bool Finish(uint64_t size) = 0;
};

}  // namespace quorvex
