// The archive reader's public face: what the handle layer calls.
//
// An ArchiveReader is created empty, opened once on an archive file with a base directory for
// extraction, asked for entry information and extractions by index, closed, then released.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/time.h"
#include "zipformat/result_code.h"

namespace quorvex {

// Description of one entry, or of the archive (index -1: `index` holds the entry count).
struct EntryInfo {
  int32_t index = 0;
  char16_t name[260] = {};  // cleaned-up name, NUL-terminated
  uint32_t attributes =
      0;  // read-only 0x01, hidden 0x02, system 0x04, directory 0x10, archive 0x20
  platform::FileTime accessTime = 0;
  platform::FileTime creationTime = 0;
  platform::FileTime modificationTime = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
};

struct ArchiveReader {};  // placeholder until the reader lands

// A reader in its empty state.
std::unique_ptr<ArchiveReader> CreateReader();

// Opens `archivePath`; `baseDirectory` is where relative extraction paths are taken.
// Return values: RESULT_OK; RESULT_BAD_STATE (already open); RESULT_NO_FILE (cannot be opened, or
// no valid end record).
ResultCode OpenArchive(ArchiveReader& reader, std::u16string_view archivePath,
                       std::u16string_view baseDirectory);

ResultCode GetEntryInfo(ArchiveReader& reader, int32_t index, EntryInfo& info);

// `path` is NUL-terminated; a relative path is taken below the base directory.
ResultCode ExtractEntry(ArchiveReader& reader, int32_t index, const char16_t* path);

// Always RESULT_OK.
ResultCode CloseReader(ArchiveReader& reader);

void ReleaseReader(std::unique_ptr<ArchiveReader> reader);

}  // namespace quorvex
