// The handle layer: the six public archive operations as the commands use them.
//
// A handle pairs an archive object with its kind. Every operation checks the handle it is given
// and records its result in LastReaderResult or LastWriterResult — also when the check fails —
// then tells the result observer, if one is set. Results are never read back by the program; they
// are the record of what the last command did.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "harness/entry_info.h"
#include "reader/archive_reader.h"
#include "zipformat/result_code.h"

namespace quorvex {

inline constexpr uint32_t kReaderHandleKind = 1;
inline constexpr uint32_t kWriterHandleKind = 2;

// The archive the commands work on, in the current directory.
inline constexpr std::u16string_view kArchiveName = u"simple1.zip";
// Where BtnUnzip extracts: the current directory.
inline constexpr std::u16string_view kCurrentDirectory = u".";

// Handed out by OpenReader and CreateWriter; the caller owns it until CloseArchive releases it
// together with its object. A handle never holds a failed object: the one failure that comes
// with a handle is OpenReader's on end records whose entry count differs from the entries the
// directory holds, which are all read.
struct ArchiveHandle {
  uint32_t kind = 0;       // kReaderHandleKind or kWriterHandleKind; anything else is a wrong kind
  void* object = nullptr;  // ArchiveReader (kind 1) or ArchiveWriter (kind 2)
};

// Program-wide last results, 0 at start; each new result replaces the previous one.
inline ResultCode LastReaderResult = RESULT_OK;
inline ResultCode LastWriterResult = RESULT_OK;

// What the observer learns about each recorded result.
struct RecordedResult {
  std::string_view operation;  // "AddEntry"
  std::string arguments;       // as a call would read: "\"znsimple.jpg\", \"simple.jpg\""
  ResultCode result;
  bool readerSide;          // recorded in LastReaderResult (else LastWriterResult)
  std::string reason = {};  // a failure's reason in plain words, when the operation gave one
};

using ResultObserver = std::function<void(const RecordedResult&)>;

// Installs (or, with an empty function, removes) the observer. Without `successesToo` it hears
// only of failures, and no arguments are formatted for an operation that succeeded.
void SetResultObserver(ResultObserver observer, bool successesToo = true);

// Recorded in LastReaderResult. No handle on failure, but for end records that state another
// entry count than the directory holds: RESULT_NO_FILE is recorded, with both counts in the
// reason, and the handle reads every entry the directory holds.
ArchiveHandle* OpenReader();
// index -1 asks for the entry count (in info.index).
ResultCode GetEntryInfo(ArchiveHandle* handle, int32_t index, EntryInfo& info);
ResultCode ExtractEntry(ArchiveHandle* handle, int32_t index, const char16_t* path);

// BtnUnzip's walk over entries 0 .. count-1 of the reader `handle`: for each in turn GetEntryInfo
// (the index, name and size of `info` reset first; its other fields keep what the last query
// left), then ExtractEntry with the name it gave (empty after a failed query). Each operation is
// recorded in that order with its result and reason. The extractions run on up to `jobs` threads
// (0: the machine's cores, at most kMostUnzipJobs), the entries that land on one path (ignoring
// ASCII case) in order on one of them; where a file's path is a folder on the way to another
// entry's, and on Win32, one after the other. Either way the records and the files are the same.
// Three jobs: 10,000 entries of 100 bytes in 20 folders on ext4 take 0.77 of the time of two
// (1.70 against 1.31 times as fast as unzip -o -q, same run), for about 150 KiB more at the peak
// on /usr/include (about 8 MiB); four were no faster and took more.
inline constexpr unsigned kMostUnzipJobs = 3;
void ExtractEveryEntry(ArchiveHandle* handle, int32_t count, EntryInfo& info, unsigned jobs = 0);

// Recorded in LastWriterResult. No handle on failure.
ArchiveHandle* CreateWriter();
ResultCode AddEntry(ArchiveHandle* handle, const char16_t* name, const char16_t* sourcePath);

// A reader handle: closes and releases it (LastReaderResult). Anything else is taken as a writer
// handle (LastWriterResult): none gives RESULT_BAD_ARGUMENTS, a wrong kind
// RESULT_WRONG_HANDLE_KIND with nothing released, a writer is closed and released.
ResultCode CloseArchive(ArchiveHandle* handle);

}  // namespace quorvex
