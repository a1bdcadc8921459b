// The reader and the writer in the shape the six archive operations give them: UTF-16 names and
// paths in buffers of 260 units, signed 32-bit indices, and EntryInfo with 32-bit sizes.
//
// This is the only place that knows those limits. The core below (reader/, writer/) takes UTF-8
// names up to 65,535 bytes, native paths and 64-bit counts; these functions refuse what does not
// fit the buffers before the core sees it, never cut it, and turn the core's answers into the
// operations' results.
#pragma once

#include <cstdint>

#include "platform/time.h"
#include "reader/archive_reader.h"
#include "writer/archive_writer.h"
#include "zipformat/result_code.h"

namespace quorvex {

// Longest name or path the operations take, terminator included.
inline constexpr size_t kMaxPath = 260;

// Description of one entry, or of the archive (index -1: `index` holds the entry count).
// A plain value, as the operation hands it out.
struct EntryInfo {
  int32_t index = 0;
  char16_t name[kMaxPath] = {};  // cleaned-up name, NUL-terminated
  // read-only 0x01, hidden 0x02, system 0x04, directory 0x10, archive 0x20; nothing else
  uint32_t attributes = 0;
  platform::FileTime accessTime = 0;  // UTC
  platform::FileTime creationTime = 0;
  platform::FileTime modificationTime = 0;
  // The sizes; one of 4 GiB or more reads as 0xFFFFFFFF (the entry itself is read in full).
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
};

// Describes entry `index` in `info`, or with index -1 gives the entry count in `info.index`
// (everything else empty).
// Return values (on failure `info` is unchanged): as the core's DescribeEntry, and
//   RESULT_BAD_ARGUMENTS    - index < -1 or index >= the entry count
//   RESULT_BAD_LOCAL_HEADER - the stored name is 260 bytes or longer, or its cleaned-up text 260
//                             UTF-16 units or longer
ResultCode GetEntryInfo(ArchiveReader& reader, int32_t index, EntryInfo& info);

// Writes entry `index` to `path` (NUL-terminated, at most 259 units), as the core's ExtractEntry
// below the base directory.
// Return values: as GetEntryInfo and the core's ExtractEntry, and
//   RESULT_BAD_ARGUMENTS - index < 0, no path, or a path of 260 units or more
//   RESULT_NO_FILE       - the joined target path would be 260 units or longer
ResultCode ExtractEntry(ArchiveReader& reader, int32_t index, const char16_t* path);

// Adds the file at `sourcePath` under `name` (both NUL-terminated; null means missing).
// Return values: as the core's AddEntry, and RESULT_BAD_ARGUMENTS for a missing name or path, or a
// name of 260 units or more (or more than 259 bytes of UTF-8); nothing is written then.
ResultCode AddEntry(ArchiveWriter& writer, const char16_t* name, const char16_t* sourcePath);

}  // namespace quorvex
