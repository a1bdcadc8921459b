// Deflating an entry of the archive commands (BufferDeflater: libdeflate where the build has it),
// a large one as independent chunks on several threads at once.
//
// The entry's content is cut into chunks of 2^shift bytes (the last one shorter). Each chunk is
// compressed on its own, as if it were a whole entry, except that every chunk but the last ends
// with an empty stored block instead of a final block: it refers to nothing before it and ends
// byte-aligned at a block boundary, so the chunks joined in order are one ordinary deflate stream
// that every reader inflates. The central header lists the chunks' compressed sizes (the chunk
// table of zipformat/chunk_table.h), so that our reader can inflate them on several threads too.
//
// Invariants:
// - The bytes depend on the content, the level and the size alone: never on how many threads
//   compressed them or in which order they finished.
// - Each chunk is compressed whole, by a BufferDeflater at the entry's level (1..kHighestLevel).
// - A chunk that looks incompressible (its first bytes are spread evenly over all byte values),
//   or whose deflated form would not be smaller, is written as stored blocks.
// - The content is read once, in order, on the calling thread (which also checks progress,
//   cancellation and the running CRC-32 there), and the chunks are written in order.
// - An encrypted entry's chunks go through its cipher (entry_sealing.h) as they are written, and
//   the entry gets no chunk table: its readers take it as one stream.
// - At most `helpers + 2` chunks are held in memory at once, each with its compressed form; with
//   ChunkSlots, the entries of one writer hold no more chunks together than the slots allow.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "writer/archive_writer.h"

namespace quorvex {

// The chunks that the entries of one writer may hold in memory together (a chunk's content and
// its compressed form, about twice kChunkShift's bytes), shared like WorkerBudget's helpers: one
// large entry alone takes as many as its helpers keep busy, and several large entries at once
// (one per job) share them rather than each holding its own. An entry that holds no chunk waits
// for one; an entry with chunks in flight never waits, so every holder makes progress.
class ChunkSlots {
 public:
  explicit ChunkSlots(uint32_t slots) : available_(slots) {}

  // Takes a slot if one is free.
  bool TryTake() {
    std::lock_guard lock(mutex_);
    if (available_ == 0) return false;
    --available_;
    return true;
  }
  // Takes a slot, waiting for one.
  void Take() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    freed_.wait(lock, [&] { return available_ > 0; });
    --waiting_;
    --available_;
  }
  // Whether an entry waits for a slot: then a spare chunk's slot is better given back.
  bool Wanted() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  void Give(uint32_t slots) {
    if (slots == 0) return;
    std::lock_guard lock(mutex_);
    available_ += slots;
    if (waiting_ > 0) freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  uint32_t available_;
  uint32_t waiting_ = 0;
};

// The slots a writer with `helpers` chunk helpers gives its entries: what one entry on all of
// them keeps in flight.
inline uint32_t ChunkSlotsFor(uint32_t helpers) {
  return helpers + 2;
}

// Content bytes per chunk: 2^kChunkShift. Chunks of 1 MiB make an archive of binaries, libraries
// and documents a few tenths of a percent larger than one stream (they start without history);
// shorter ones lose more, longer ones hold more memory and leave entries of a few MiB to fewer
// jobs.
inline constexpr uint32_t kChunkShift = 20;
// The near-optimal levels, which spend far more time per byte, take chunks of 4 MiB: a chunk's
// start then costs a quarter as much, and a job's memory is still a few chunks.
inline constexpr int32_t kNearOptimalLevel = 10;
inline constexpr uint32_t kNearOptimalChunkShift = 22;

// Whether the entry being added is deflated by this room: it asks for chunks and its size is
// known. An entry of one chunk is one ordinary stream without a table.
bool DeflatesInChunks(const EntrySource& source);

// The chunk shift of an entry of `size` bytes: kChunkShift, or more where the table would
// otherwise list too many chunks.
uint32_t ChunkShiftFor(uint64_t size, int32_t level);

// Whether the entry being added looks incompressible throughout: samples spread evenly over it
// all look like random bytes (as a chunk that is stored untried does). Then storing it at once
// spares deflating it only to store it again. The source is back at its start afterwards; false
// when it cannot be sampled.
bool LooksIncompressibleThroughout(EntrySource& source);

// Deflates the entry's data in chunks to the output (encrypted when the entry is) and sets
// `header.chunkTable` when there is more than one chunk and the entry is not encrypted. Return
// values as DeflateEntryData.
ResultCode DeflateEntryInChunks(ArchiveWriter& writer, EntryHeader& header);

}  // namespace quorvex
