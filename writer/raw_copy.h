// Entries taken from another archive byte for byte: the local header, the data as stored and the
// data descriptor move unchanged (through File::CopyFrom, in the kernel where it can), and the
// central header is the stored one with only what the new place demands rewritten.
//
// Invariants of a copied entry:
// - Its local record is the source's, byte for byte, unless it is renamed: then only the local
//   header's name, name length and UTF-8 flag change (and a Unicode Path block naming the old
//   name is dropped); the data and descriptor still move unchanged.
// - Its central header is the source's but for the local header offset. An offset that no longer
//   fits 32 bits goes into the Zip64 block (added, or widened, with "version needed" raised to
//   4.5); one that was in the block stays there with its new value. A new name or comment
//   changes those fields alone.
// - Nothing is decoded, so encryption, method, times, attributes and extra fields stay as they
//   were.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "writer/archive_writer.h"
#include "zipformat/raw_entry.h"
#include "zipformat/result_code.h"

namespace quorvex {

// What a copy changes beside the offset.
struct CopyChanges {
  std::optional<std::string> name;     // UTF-8, '/' between components
  std::optional<std::string> comment;  // the entry comment
};

// Appends the entry `raw` describes, read from `source`, at the writer's position.
// Return values:
//   RESULT_OK                the entry is recorded for the central directory;
//   RESULT_EARLIER_FAILURE / RESULT_ALREADY_CLOSED  the writer takes no more entries;
//   RESULT_BAD_ARGUMENTS     the new name is empty, or a name, comment or extra field would pass
//                            the 65,535 bytes its length field holds (nothing written);
//   RESULT_WRITE_FAILED      the record did not reach the output in full, or the source ended
//                            inside it; the bytes that did stay unreferenced and the next record
//                            begins at the output's real end.
ResultCode CopyRawEntry(ArchiveWriter& writer, platform::File& source, const zip::RawEntry& raw,
                        const CopyChanges& changes = {});

// As CopyRawEntry for `raws[i]` with `changes[i]`, in order, all from `source`: records that lie
// one after another in the source and keep their local headers move in one copy, so a run of
// untouched entries costs the file system one call. `copied` tells how many were recorded.
// Return values: as CopyRawEntry, for the first entry that failed.
ResultCode CopyRawEntries(ArchiveWriter& writer, platform::File& source,
                          std::span<const zip::RawEntry> raws, std::span<const CopyChanges> changes,
                          size_t& copied);

// Appends `length` bytes of `source` from `offset` as they are, outside any entry: the bytes in
// front of an archive's first entry (a self-extractor's program). Return values: as CopyRawEntry.
ResultCode CopyRawBytes(ArchiveWriter& writer, platform::File& source, uint64_t offset,
                        uint64_t length);

// The central header of `raw` placed at `offset` with `changes`, into `central` (replaced).
// False (and `why` says so) when a field would pass what its length can hold.
bool ComposeCopiedCentral(const zip::RawEntry& raw, uint64_t offset, const CopyChanges& changes,
                          std::vector<uint8_t>& central, std::string& why);

}  // namespace quorvex
