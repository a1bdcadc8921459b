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
// Result::kCancelled (a Writer leaves no archive behind).
using ProgressCallback = std::function<bool(const Progress&)>;

struct Options {
  // 0 stores; 1..8 deflate, 8 being the smallest output (its stream is exact and stable).
  // Entries whose names end in an archive extension (".zip", ".gz", ...) are stored at any level.
  int level = 8;
  // Relative source paths (Writer) and relative extraction targets (Reader) are taken from here;
  // empty means the current directory.
  std::filesystem::path baseDirectory;
  Overwrite overwrite = Overwrite::kReplace;
  ProgressCallback progress;
};

}  // namespace quorvex
