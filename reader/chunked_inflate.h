// Inflating an entry that was deflated in independent chunks (zipformat/chunk_table.h), on several
// threads at once: each job takes the next chunk, reads its compressed bytes through a file of its
// own, inflates it whole and writes its content at the chunk's offset in the output file. The
// entry's CRC-32 is combined from the chunks' and checked against the central header's.
//
// Each chunk but the last ends at a block boundary that no final block follows; a two-byte empty
// final block appended to it makes it a complete stream, which a whole-buffer inflate checks to
// the byte: the chunk must end exactly where the table says and give exactly its content size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/file.h"
#include "zipformat/chunk_table.h"
#include "zipformat/worker_budget.h"

namespace quorvex {

// Where the entry's compressed data lies and what it must give.
struct ChunkedEntry {
  std::filesystem::path archivePath;
  std::optional<platform::FileIdentity> archiveIdentity;  // the jobs' files must be this one
  uint64_t dataPosition = 0;  // file offset of the first compressed byte
  uint64_t uncompressedSize = 0;
  uint32_t crc = 0;
  zip::chunk_table::Layout layout;
};

enum class ChunkedOutcome {
  kDone,         // written whole at the start of the file, its CRC-32 matching
  kWriteFailed,  // the output file could not be written
  kNotAsChunks,  // the chunks could not be read or inflated as the table says, or the CRC-32
                 // differs: the caller reads the entry as one stream instead
};

// Writes the entry's content into `output` (open for writing, nothing buffered), on this thread
// and on helpers borrowed from `helpers`.
ChunkedOutcome InflateChunks(const ChunkedEntry& entry, platform::File& output,
                             WorkerBudget& helpers);

// Inflates the entry's chunks straight into `content`, which holds exactly its uncompressed size,
// as above; kWriteFailed never comes. On kNotAsChunks `content` holds any bytes.
ChunkedOutcome InflateChunks(const ChunkedEntry& entry, std::span<uint8_t> content,
                             WorkerBudget& helpers);

}  // namespace quorvex
