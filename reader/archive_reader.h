// The archive reader's public operations: what the handle layer calls.
//
// An ArchiveReader is created empty, opened once on an archive file with a base directory for
// extraction, asked for entry information and extractions by index, closed, then released. Every
// failure is a ResultCode; the statuses of the layers below become results in one place
// (ResultFromStatus).
//
// Containment: a name taken from the archive reaches ExtractEntry only after CleanEntryName, so
// it is relative and, once joined to the base directory, cannot climb out of it (ExtractEntry
// refuses a relative path with any ".." component, and never walks through a symbolic link below
// the base directory). Entries are always written as plain files or directories; a symbolic-link
// entry becomes a file holding the link's text.
//
// Nothing the user had is lost: a file is written under a temporary name in its target folder and
// renamed over the target only when its data is complete and its CRC-32 matches; a failure
// removes the temporary file and leaves the old target as it was. The archive being read is never
// a target.
//
// Every failure leaves a short reason in plain words in `failureReason`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/file.h"
#include "reader/central_directory.h"
#include "reader/digest_set.h"
#include "reader/entry_info.h"
#include "reader/entry_stream.h"
#include "zipformat/records.h"
#include "zipformat/result_code.h"

namespace quorvex {

// Size of the extraction buffer: an entry up to this size moves to the output file in one block
// (and may be inflated whole, kWholeEntryLimit).
inline constexpr uint32_t kExtractBufferSize = kWholeEntryLimit;
// A larger entry streams through the buffer as a ring of blocks of kStreamBlockSize bytes: while
// one is inflated, those before it are written on a second thread (WriteBehind). A block that
// stays in the processor's cache while it is inflated and checked costs about a tenth less CPU
// than 1 MiB blocks on 20 MB of stored data (5% on text) on this machine's AMD EPYC.
inline constexpr uint32_t kStreamBlockSize = 128 * 1024;

struct ArchiveReader {
  std::unique_ptr<DirectoryCursor> directory;  // none before opening and after closing
  EntryInfo cachedInfo;      // the last EntryInfo GetEntryInfo produced for an index >= 0
  int32_t cachedIndex = -1;  // the index cachedInfo belongs to; -1 for none
  std::unique_ptr<uint8_t[]> extractBuffer;  // from the first extraction to release
  bool cachedLossy = false;  // the cached entry's name had bytes that could not be decoded
  // Where relative extraction paths are taken; always ends in a separator, and is at most
  // platform::kMaxPath - 1 units long.
  std::u16string baseDirectory;
  std::optional<platform::FileIdentity> archiveIdentity;  // of the open archive, when known
  // Files extracted so far, and those of them whose names were decoded with replacements: a later
  // entry whose name is the same text as one of them only because of a replacement fails instead
  // of replacing it. Each path is kept as its 64-bit digest (TargetDigest), which keeps an
  // archive of 70,000 entries within the memory budget; two paths sharing a digest would only
  // refuse such an entry, with a chance of about n^2 / 2^65.
  DigestSet writtenTargets;
  DigestSet lossyTargets;
  // Directories made sure of (they exist or were created, and are no links) by earlier
  // extractions, so that each is looked up once per archive rather than once per file in it.
  std::unordered_set<std::u16string> knownDirectories;
  // Plain words for the last failure ("" after a success).
  std::string failureReason;
};

// A reader in its empty state.
std::unique_ptr<ArchiveReader> CreateReader();

// Opens `archivePath`; `baseDirectory` (a separator is appended when missing) is where relative
// extraction paths are taken.
// Return values:
//   RESULT_OK            - open; the cursor is on entry 0
//   RESULT_BAD_STATE     - the reader already has an open archive
//   RESULT_BAD_ARGUMENTS - the base directory is empty, or too long for a 260-unit path with its
//                          separator
//   RESULT_NO_FILE       - the archive cannot be opened, has no end record in its last 65535
//                          bytes, or the end records fail their checks
ResultCode OpenArchive(ArchiveReader& reader, std::u16string_view archivePath,
                       std::u16string_view baseDirectory);

// Describes entry `index` in `info`, or with index -1 gives the entry count in `info.index`
// (everything else empty). Asking again for the same index answers from the cache.
// Return values (on failure `info` and the cache are unchanged):
//   RESULT_OK               - described
//   RESULT_BAD_ARGUMENTS    - index < -1 or index >= the entry count
//   RESULT_BAD_STATE        - the reader has no open archive
//   RESULT_BAD_LOCAL_HEADER - the entry's central header is faulty or unreadable (or the walk on
//                             opening stopped in front of it); its name is 260 bytes or longer;
//                             its method is one this reader does not decode; or its local header
//                             is missing, unreadable, disagrees with the central one (name
//                             included), or its data overlaps another entry or the directory
//   RESULT_EXTRA_UNREADABLE - the local extra field cannot be read in full
ResultCode GetEntryInfo(ArchiveReader& reader, int32_t index, EntryInfo& info);

// Writes entry `index` to `path` (NUL-terminated, at most 259 units), or creates it as a
// directory when the entry is one (its attributes say so, or its name ends in '/'). A relative
// path is taken below the base directory; a path that starts with a separator or a drive prefix
// is used as it stands.
// Return values:
//   RESULT_OK            - written with its times set and, for an entry from a host with a Unix
//                          mode word, its permission bits (0777, less the umask); directories:
//                          whatever the directory calls did
//   RESULT_BAD_ARGUMENTS - index < 0 or >= the entry count, no path, a path of 260 units or more,
//                          or a relative path with a ".." component
//   RESULT_BAD_STATE     - the reader has no open archive
//   RESULT_BAD_LOCAL_HEADER, RESULT_EXTRA_UNREADABLE - the entry cannot be described (as
//                          GetEntryInfo); nothing is created
//   RESULT_NO_FILE       - the output file cannot be created or put in place; its path would be
//                          260 units or longer; a directory below the base on the way to it is a
//                          symbolic link; the target is read-only, a directory, or the archive
//                          being read; or its name clashes with an earlier entry's only through
//                          undecodable bytes
//   RESULT_WRONG_PASSWORD - the encryption header's check byte is wrong; nothing is created
//   RESULT_CODEC_FAILED  - the data cannot be read or decoded, ends before its stated size, or
//                          its CRC-32 differs
//   RESULT_WRITE_FAILED  - the output file could not be written in full
// On every failure an existing file at the target stays as it was.
ResultCode ExtractEntry(ArchiveReader& reader, int32_t index, const char16_t* path);

// Creates `path` below `base` (or `path` alone when base is null), parents first. Reports
// nothing: whether the directories exist shows when the file is created in them. A joined path
// of 260 units or more is not created.
void MakeDirectories(const std::u16string* base, std::u16string_view path);

// Closes the archive and any open entry stream. Always RESULT_OK.
ResultCode CloseReader(ArchiveReader& reader);

// Frees the reader and its buffers.
void ReleaseReader(std::unique_ptr<ArchiveReader> reader);

}  // namespace quorvex
