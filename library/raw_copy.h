// Raw copies between the public Reader and Writer: entries and the bytes in front of the first
// one move unchanged from an open archive into the one being written.
#pragma once

#include <cstdint>
#include <span>

#include "library/reader_state.h"
#include "library/writer_state.h"
#include "quorvex/status.h"
#include "writer/raw_copy.h"

namespace quorvex::library {

// Copies entry `index` of the reader's archive into the writer's with `changes` (writer/
// raw_copy.h), after the reader's checks. Counts the entry in the writer.
// Return values: as Writer::CopyEntry.
Status CopyRawEntry(Writer::State& writer, Reader::State& reader, uint64_t index,
                    const CopyChanges& changes);

// As CopyRawEntry for entries `indices[i]` with `changes[i]`, in order: runs of untouched entries
// that lie one after another move in one copy (writer/raw_copy.h).
Status CopyRawEntries(Writer::State& writer, Reader::State& reader,
                      std::span<const uint64_t> indices, std::span<const CopyChanges> changes);

// Copies what stands in front of the reader's first entry to the writer's position.
// Return values: ok; kWriteFailed.
Status CopyBytesInFront(Writer::State& writer, Reader::State& reader);

}  // namespace quorvex::library
