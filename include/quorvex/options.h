// Choices shared by the Writer and the Reader, and the progress report both make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace quorvex {

// What extraction does when its target already exists.
enum class Overwrite {
  kReplace,    // replace it, once the entry's data is complete
  kSkip,       // leave it and go on; the entry counts as done
  kFail,       // leave it and fail with Result::kExists
  kKeepNewer,  // leave it when it is as new as the entry or newer (its last write time), else
               // replace it
};

// One report of work in progress. Byte counts are of uncompressed data.
struct Progress {
  std::string_view entryName;  // the entry being worked on (valid during the call)
  uint64_t entryIndex = 0;     // 0-based, in the order of the work
  uint64_t entryCount = 0;     // entries of the whole job; 0 when not known in advance
  uint64_t entryBytesDone = 0;
  uint64_t entryBytesTotal = 0;
  uint64_t bytesDone = 0;   // of the whole job
  uint64_t bytesTotal = 0;  // of the whole job, as far as it is known
};

// Called as work advances; returning false cancels the job, which then fails with
// Result::kCancelled (a Writer leaves no archive behind). A callback that throws cancels the job
// the same way, its message saying so; the exception goes no further.
//
// Inside the callback, the object whose call runs it may be closed: Close marks it closing, the
// running call stops with Result::kCancelled, and the object is closed (a Writer's archive
// abandoned, as for any cancelled job) as that call returns. Every other call on that object
// fails with Result::kBadState (EntryCount excepted), since it would work under the running call.
// Other objects may be used freely.
using ProgressCallback = std::function<bool(const Progress&)>;

struct Options {
  // 0 stores; 1..8 deflate, 8 being the smallest output (its stream is exact and stable).
  // Entries whose names end in an archive extension (".zip", ".gz", ...) are stored at any level.
  int level = 8;
  // Relative source paths (Writer) and relative extraction targets (Reader) are taken from here;
  // empty means the current directory.
  std::filesystem::path baseDirectory;
  Overwrite overwrite = Overwrite::kReplace;
  // The largest entry Reader::ExtractToMemory takes, in bytes of content; a larger one fails
  // with Result::kBadArguments before any of it is read. 1 GiB by default.
  uint64_t inMemoryLimit = uint64_t{1} << 30;
  ProgressCallback progress;
};

}  // namespace quorvex
