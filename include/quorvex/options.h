// Choices shared by the Writer and the Reader, and the progress report both make.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvex/export.h"

namespace quorvex {

// A password, held in memory of its own that is wiped when the Password is destroyed, assigned or
// cleared; copies are deep and each is wiped on its own. The library never prints or logs it.
// Keep the caller's own copies short-lived: a Password wipes only its own bytes.
class QUORVEX_API Password {
 public:
  Password() noexcept;
  explicit Password(std::string_view text);
  Password(const Password& other);
  Password& operator=(const Password& other);
  Password(Password&& other) noexcept;
  Password& operator=(Password&& other) noexcept;
  ~Password();

  // The bytes as given (UTF-8 is what other tools expect), valid while this Password is unchanged.
  std::string_view View() const noexcept;
  bool empty() const noexcept { return size_ == 0; }
  void Clear() noexcept;
  // Appends `more`, for a password read a character at a time; the room it outgrows is wiped.
  void Append(std::string_view more);

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// How a Writer encrypts the entries it adds. AES entries (method 99, as 7-Zip, WinZip and bsdtar
// write them) carry an authentication code that the Reader checks before it reports an entry as
// read. ZipCrypto, the traditional cipher, is weak (a known-plaintext attack recovers its keys):
// it is offered only for tools that read nothing else.
enum class Encryption {
  kNone,
  kAes256,
  kAes192,
  kAes128,
  kZipCrypto,
};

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

// How a Writer compresses its entries.
enum class Method {
  kDeflate,    // method 8, at Options::level; every tool reads it
  kStore,      // method 0: no compression
  kBzip2,      // method 12, through libbz2
  kLzma,       // method 14, through liblzma, the stream ending with an end marker
  kXz,         // method 95, one xz stream, through liblzma
  kZstandard,  // method 93, one Zstandard frame, through libzstd
};

struct Options {
  // 0 stores; 1..12 deflate, higher levels making smaller output more slowly (6: about the size
  // of the described level 8 in a third of its time; 10..12: a near-optimal parse, 12 the
  // smallest). The stream depends on the level and the data alone; with singleStream, level 8's
  // is the exact stream of the described program. Entries whose names end in an archive
  // extension (".zip", ".gz", ...) are stored at any level and by any method, except that deflate
  // at level 12 tries them too (and stores what it does not shrink).
  int level = 6;
  // The method of the entries that are not stored, and its level where it is not deflate: 0 for
  // the library's own default, else bzip2 1..9 (the block size, default 9), LZMA and xz 1..9
  // (liblzma's presets, default 6), Zstandard 1..22 (default 3). A Writer refuses a method this
  // build cannot write (the Windows build has deflate and store only). Only deflate goes in
  // chunks (jobs below).
  Method method = Method::kDeflate;
  int methodLevel = 0;
  // Relative source paths (Writer) and relative extraction targets (Reader) are taken from here;
  // empty means the current directory.
  std::filesystem::path baseDirectory;
  Overwrite overwrite = Overwrite::kReplace;
  // The largest entry Reader::ExtractToMemory takes, in bytes of content; a larger one fails
  // with Result::kBadArguments before any of it is read. 1 GiB by default.
  uint64_t inMemoryLimit = uint64_t{1} << 30;
  // The encoding of the names a Reader finds without the UTF-8 flag that are not valid UTF-8:
  // any name the system's converter knows ("CP932", "CP866", "KOI8-R", "ISO-8859-2", ...), or
  // empty to choose per archive among code page 437 and the common code pages of Japanese,
  // Chinese, Korean, Russian and Western systems (Reader::NameEncoding tells which was used).
  std::string nameEncoding;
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
  // Encrypted entries are one stream always.
  unsigned jobs = 0;
  bool singleStream = false;

  // Writer::AddTree: false stores a symbolic link in the folder as a link (on POSIX; Windows
  // follows links); true adds what it points to, and a link to nothing fails the tree.
  bool followLinks = false;
  // Reproducible archives (as SOURCE_DATE_EPOCH asks): every time an entry records is at most
  // this one; later times, the current time of entries without a file among them, become it.
  std::optional<std::chrono::system_clock::time_point> latestTime;
  // Permissions as a reproducible archive records them, whoever's umask made the files: 0755
  // for folders and for files with any execute bit, 0644 for other files (links keep 0777),
  // never setuid, setgid or sticky, and no read-only attribute.
  bool normalisePermissions = false;
  // What a Reader's Extract and ExtractAll restore beside each entry's data. Times always come
  // back: the NTFS block's (to the 100 ns) where the entry has one, else the extended
  // timestamp's (modification and access), else the DOS time; a directory's are set once its
  // contents are in place (Reader::FinishDirectories). Permission bits of entries that record a
  // Unix mode come back too, less the process's file creation mask.
  // - symbolicLinks: on POSIX, an entry recorded as a symbolic link becomes a link holding its
  //   target, when that target is relative and, resolved from the link's folder (through the
  //   archive's other links), stays inside the extraction folder. Any other link is not made: its
  //   entry fails, saying why. No entry is ever written through a link, whether extraction made it
  //   or found it. On Windows, and with this off, the entry becomes a file holding the target's
  //   text (making links there takes a privilege most users lack).
  // - allowUnsafeLinks: links are made whatever their targets (absolute, or leading out).
  // - samePermissions: permission bits are set as recorded, not less the file creation mask; run
  //   as root, setuid, setgid and sticky too (never otherwise).
  // - sameOwner: run as root, files, links and directories get the user and group ids the entry
  //   records (extra blocks 0x7875, 0x7855, 0x000d); otherwise this does nothing.
  bool symbolicLinks = true;
  bool allowUnsafeLinks = false;
  bool samePermissions = false;
  bool sameOwner = false;
  // Reader: the password of encrypted entries (AES and ZipCrypto alike); empty is the empty
  // password. A wrong one fails that entry with Result::kWrongPassword, before any file is made.
  // Writer: with `encryption` other than kNone, every entry with data is encrypted with it.
  Password password;
  Encryption encryption = Encryption::kNone;
  // The form of AES entries: 2 (AE-2, the default) stores no CRC-32, which could tell something
  // of a small entry's content, and relies on the authentication code; 1 (AE-1) keeps the CRC-32.
  int aesVersion = 2;
};

}  // namespace quorvex
