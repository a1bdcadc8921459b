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
  // 0 stores; 1..12 deflate, higher levels making smaller output more slowly (6: about the size
  // of the described level 8 in a third of its time; 10..12: a near-optimal parse). The stream
  // depends on the level and the data alone; with singleStream, level 8's is the exact stream of
  // the described program. Entries whose names end in an archive extension (".zip", ".gz", ...)
  // are stored at any level.
  int level = 6;
  // Relative source paths (Writer) and relative extraction targets (Reader) are taken from here;
  // empty means the current directory.
  std::filesystem::path baseDirectory;
  Overwrite overwrite = Overwrite::kReplace;
  // The largest entry Reader::ExtractToMemory takes, in bytes of content; a larger one fails
  // with Result::kBadArguments before any of it is read. 1 GiB by default.
  uint64_t inMemoryLimit = uint64_t{1} << 30;
  ProgressCallback progress;

  // What a Writer records of each source beside its name, data and modification time (in the
  // extended timestamp and the DOS time). The defaults make an archive that gives back what
  // went in, as other Unix tools write it, at a few bytes per entry:
  // - unixModes: on POSIX, Unix is the entry's host and the external attributes carry the
  //   source's whole mode word (file type, permission bits, setuid/setgid/sticky), so extraction
  //   restores an executable, a 0600 file or a 0755 folder as such. On Windows, and with this
  //   off, the entry carries DOS attributes.
  // - owners: on POSIX, the source's user and group ids (extra block 0x7875), which an
  //   extraction run as root can restore.
  // - accessTimes: the source's access time too. Off by default: reading the sources moves it,
  //   so an archive of the same files would differ from run to run.
  // - storeIncompressible: an entry that deflate does not make smaller is stored, so no entry is
  //   larger than its data and headers.
  bool unixModes = true;
  bool owners = true;
  bool accessTimes = false;
  bool storeIncompressible = true;

  // Large entries on every core. A Writer deflates an entry of more than 1 MiB as independent
  // chunks joined into one ordinary deflate stream (every reader reads it; the central header
  // lists the chunks in an extra block of our own, docs/library.md), on up to `jobs` threads at
  // once; a Reader inflates such an entry's chunks on up to `jobs` threads. 0: one per core.
  // The archive's bytes never depend on `jobs`. With singleStream, a Writer makes every entry
  // one stream by our own compressor (levels above 8 run as 8; level 8 is the exact stream).
  unsigned jobs = 0;
  bool singleStream = false;
};

}  // namespace quorvex
