// What the public Reader and EntryReader share: the state of one entry being read piece by piece,
// and the one way an entry's failure is named.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorvex/entry_reader.h"
#include "quorvex/reader.h"
#include "quorvex/status.h"
#include "quorvex/streams.h"
#include "reader/archive_reader.h"
#include "reader/byte_source.h"

namespace quorvex {

// Invariants: `reader` is a core reader of its own (its own handles, the opening Reader's index)
// with entry `index` open for reading until the end, a failure or Close; `failure` is ok until a
// Read fails, and then what every later Read gives.
struct EntryReader::State {
  std::unique_ptr<ArchiveReader> reader;
  uint64_t index = 0;
  uint64_t size = 0;  // as stated
  uint64_t delivered = 0;
  bool ended = false;
  Status failure;
};

namespace library {

// A failure of entry `index` that gave `code`, named as every command names it: `entry 7
// ("a.txt")` when its name is known, `entry 7` when even that could not be read; with the core's
// words for it.
Status EntryFailure(const ArchiveReader& reader, ResultCode code, uint64_t index);

// What the public API shows of an entry the core described.
Entry PublicEntry(const EntryDetails& details);

// What the core restores of an extracted entry for these options (links, permissions, owners,
// NTFS times).
ExtractionRules RulesFrom(const Options& options);

// A caller's RandomAccessInput as the core's ByteSource: its calls are made one at a time.
std::shared_ptr<ByteSource> ByteSourceOf(std::shared_ptr<RandomAccessInput> input);

}  // namespace library
}  // namespace quorvex
