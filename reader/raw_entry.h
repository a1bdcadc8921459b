// An entry described for a copy that moves its bytes unchanged into another archive (writer/
// raw_copy.h), and the archive's own bytes around its entries: the comment, and what stands in
// front of the first entry.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file.h"
#include "reader/archive_reader.h"
#include "zipformat/raw_entry.h"
#include "zipformat/result_code.h"

namespace quorvex {

// Describes entry `index` as bytes in `raw`, after the checks extraction makes: an entry this
// reader would refuse to extract (a faulty or disagreeing local header, an unsupported method,
// data that overlaps another entry or the directory) is refused here too, so no copy carries
// what the reader would not read. A data descriptor the local flags announce is found behind the
// data by its CRC-32 and sizes, with or without its signature, 4 or 8 bytes wide; one that is not
// there is marked missing.
// Return values: RESULT_OK; as DescribeEntry otherwise (`reader.failure` says why);
// RESULT_BAD_LOCAL_HEADER also when the central header cannot be read again.
ResultCode DescribeRawEntry(ArchiveReader& reader, uint64_t index, zip::RawEntry& raw);

// The archive comment as stored. False when it cannot be read.
bool ReadArchiveComment(ArchiveReader& reader, std::vector<uint8_t>& comment);

// How many bytes of the file stand in front of the first entry's local header (or, with no
// entries, the central directory): a self-extractor's program, for example. 0 when none is open.
uint64_t BytesInFront(const ArchiveReader& reader);

// The file the entries are read from, for a copy of their bytes; none when they are read from a
// ByteSource (an archive in memory, a caller's source, a split archive's parts), which raw copies
// do not take. Precondition: an archive is open.
platform::File* EntryFile(ArchiveReader& reader);

}  // namespace quorvex
