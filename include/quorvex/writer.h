// Writer: creates a ZIP archive at any path, one entry at a time.
//
//   quorvex::Writer writer;
//   if (auto s = writer.Create("out.zip"); !s) return s;
//   writer.AddFile("notes/today.txt", "/home/me/today.txt");
//   writer.AddBytes("hello.txt", bytes);
//   writer.AddTree("photos", "/home/me/photos");  // a folder, recursively
//   return writer.Close();
//
// Guarantees:
// - The archive is written to a temporary file beside the target (on Linux an unnamed one, so
//   that even a killed process leaves nothing) and renamed over it by Close
//   only when complete; before that, and after a failed or cancelled job, whatever was at the
//   target stays as it was and the temporary file is removed.
// - Names are UTF-8 with '/' between components, at most 65,535 bytes (a header's 16-bit
//   length); they are stored as given, never cut.
// - The archive depends on the sources, names, times and options alone: never on the jobs. With
//   Options::singleStream at level 8 every stream is the exact one of the described program.
// - A failed entry leaves the archive usable: later entries and Close still work, unless the
//   failure could not be undone (then every later Add fails with Result::kEarlierFailure).
// - Callbacks (the progress callback, AddAll's feed; see ProgressCallback): inside one, Close
//   cancels the running job (Close returns kCancelled) and the archive is abandoned as the job's
//   call returns; destroying the writer there (or a writer it was moved to) is the same. Every
//   other call on the writer fails with kBadState. A callback that throws, on any thread, cancels
//   the job (kCancelled, "a callback threw an exception").
// - No call throws; memory running out is kWriteFailed ("out of memory").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/export.h"
#include "quorvex/options.h"
#include "quorvex/status.h"
#include "quorvex/streams.h"

namespace quorvex {

class Reader;

// One source for Writer::AddAll.
struct Source {
  std::string name;  // the entry name
  // The file (or, for a directory entry, the folder whose time the entry takes; may be empty).
  std::filesystem::path path;
  bool directory = false;
  // The path is a symbolic link, stored as a link rather than the file it names: its target's
  // text, with the link's own mode word, times and owner.
  bool symlink = false;
};

class QUORVEX_API Writer {
 public:
  Writer();
  ~Writer();  // abandons an archive that was not closed: the target is left as it was
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts an archive that Close will place at `archivePath`. With Options::encryption, every
  // entry with data is encrypted with Options::password (each AES entry with a fresh salt from
  // the system's generator).
  // Return values: ok; kBadState (already started); kBadArguments (a level outside 0..12, an
  // encryption without a password, an AES version other than 1 or 2); kNoFile (no temporary file
  // can be created beside the target).
  Status Create(const std::filesystem::path& archivePath, Options options = {});
  // Starts an archive built in memory: Close replaces `archive` with it, only when complete (on
  // any failure `archive` stays as it was). `archive` must outlive the writer's Close. The bytes
  // are those that Create(path) writes. Return values: ok; kBadState; kBadArguments.
  Status Create(std::vector<std::byte>& archive, Options options = {});
  // Starts an archive written to `sink` as it is made, in the streaming layout (OutputSink). What
  // the sink took stays taken: after a failure, or when the writer is dropped before Close, the
  // stream holds an unfinished archive. Entries that deflate does not shrink stay deflated
  // (Options::storeIncompressible cannot take back what went out). Return values: ok;
  // kBadState; kBadArguments (a level outside 0..8, or no sink).
  Status Create(std::shared_ptr<OutputSink> sink, Options options = {});
  // Starts an archive written at offsets of `output` (RandomAccessOutput), in a file's layout: the
  // bytes are those that Create(path) writes. What `output` took stays taken after a failure or
  // when the writer is dropped before Close; only Close's Finish says where a complete archive
  // ends. Return values: ok; kBadState; kBadArguments (as Create(path), or no output).
  Status Create(std::shared_ptr<RandomAccessOutput> output, Options options = {});
  // Starts an archive built in `room`, a buffer of fixed size that the caller owns and that must
  // outlive the writer's Close: the bytes are those that Create(path) writes, and a successful
  // Close sets `archiveSize` (which must outlive it too) to their count. Nothing is ever written
  // past the end of `room`: an archive that does not fit fails the Add or Close that runs out of
  // room with kWriteFailed ("the archive does not fit in its buffer of N bytes"), and every later
  // Add and Close with it. On any failure `archiveSize` is left as it was and `room` holds part
  // of an archive. Return values: ok; kBadState; kBadArguments (as Create(path)).
  Status Create(std::span<std::byte> room, size_t& archiveSize, Options options = {});

  // Adds the regular file at `source` (relative to the base directory) under `name`.
  // Return values: ok; kBadState; kBadArguments (name empty or too long); kNoFile (the source
  // cannot be opened: missing, a directory, not a regular file); kWriteFailed; kCancelled;
  // kEarlierFailure.
  Status AddFile(std::string_view name, const std::filesystem::path& source);

  // Adds `bytes` under `name`, with the current time. Return values: as AddFile.
  Status AddBytes(std::string_view name, std::span<const std::byte> bytes);

  // Adds a symbolic link that points at `target`: a Unix entry whose mode word has the link type
  // (and permissions 0777) and whose data is the target's text, as Info-ZIP stores links.
  Status AddSymlink(std::string_view name, std::string_view target);

  // Adds one source of any kind (a file, a directory entry or a link), with `comment` as the
  // entry's comment (UTF-8 like names).
  // Return values: as AddFile; kBadArguments also for a comment longer than 65,535 bytes.
  Status Add(const Source& source, std::string_view comment = {});

  // Sets the archive's comment, written after the end record by Close (empty: none).
  // Return values: ok; kBadState (no archive is being written); kBadArguments (longer than
  // 65,535 bytes, or holding the end record's signature "PK\5\6", which readers searching for
  // the end record would take for it).
  Status SetComment(std::string_view comment);

  // Adds a directory entry; '/' is appended to `name` when missing. With `source`, the entry
  // takes that directory's modification time, else the current time.
  Status AddDirectory(std::string_view name, const std::filesystem::path& source = {});

  // Adds the folder `source` recursively under `name` (empty: its contents at the top): its
  // directories as directory entries and its regular files, in name order (a folder before its
  // contents, each folder's children sorted: the order of TreeWalk), so the archive is the same
  // on every run. Symbolic links are stored as links (on POSIX), or with Options::followLinks
  // followed; other kinds of files are skipped, and so are the archive itself and the writer's
  // temporary file, should they lie in the folder.
  // Progress totals cover the whole folder. Stops at the first failing entry.
  // Return values: as AddFile; kNoFile also when `source` is not a folder, or when the tree cannot
  // be walked whole (a folder cannot be listed, or a followed link leads back to a folder above
  // it or to nothing): then nothing of it is added.
  Status AddTree(std::string_view name, const std::filesystem::path& source);

  // Adds `sources` in their order, compressing up to `jobs` files at once (0: one per core). The
  // archive is byte for byte what adding them one at a time gives; memory stays bounded (each job
  // holds one entry's working set and at most 1 MiB of its output, the rest of a larger entry
  // waiting in a temporary file beside the archive; finished entries waiting for their turn hold
  // about 4 MiB at most). Returns one Status per source; a failing source does not stop the
  // others, but cancelling does (the rest are kCancelled). With jobs > 1 the progress callback is
  // called from the working threads, never two calls at once.
  std::vector<Status> AddAll(std::span<const Source> sources, unsigned jobs = 0);

  // Fills `source` with the next source and returns true, or returns false when there are no more.
  using SourceFeed = std::function<bool(Source& source)>;

  // As above, with the sources taken from `feed` one at a time, while the jobs already work on
  // the earlier ones: a caller that walks a folder need not finish the walk before the first entry
  // is compressed. `feed` is called by one job at a time, in order, not necessarily on the calling
  // thread, and not again once it returned false or the job was cancelled. Returns one Status per
  // source the feed gave (none, and the feed is not asked, when no archive is being written;
  // the failures are those of the other AddAll). The totals are not known in advance: progress
  // reports give entryCount 0 and bytesTotal as far as the bytes are known. A feed that throws
  // or closes the writer gives no more sources and cancels the job: what it gave may already be
  // in the archive, but Close then abandons it (kCancelled).
  std::vector<Status> AddAll(const SourceFeed& feed, unsigned jobs = 0);

  // Appends entry `index` of the archive `reader` has open as it is stored: its local header,
  // data (still compressed, still encrypted) and data descriptor byte for byte, and its central
  // header with only the offset rewritten (in its Zip64 block, added when the offset passes
  // 4 GiB). Nothing is decoded, so the copy costs what moving its bytes costs. `newName`, when
  // not empty, renames the entry in both headers. An entry the reader would refuse to extract (a
  // faulty local header, an unsupported method, data overlapping another entry) is refused.
  // Return values: ok; kBadState (no archive being written, or `reader` not open); kBadArguments
  // (index out of range, a name too long); kBadLocalHeader, kExtraUnreadable; kWriteFailed;
  // kEarlierFailure.
  Status CopyEntry(Reader& reader, uint64_t index, std::string_view newName = {});

  // Writes the central directory and places the archive at its path.
  // Return values: ok; kBadState (not started); kWriteFailed; kCancelled (a cancelled job is
  // abandoned, not closed; inside a callback, the running job is cancelled so).
  Status Close();

  // How the entries added from now on are encrypted (kNone: not at all), and with which password:
  // one archive may hold entries of several schemes and passwords.
  // Return values: ok; kBadState (not started, or inside a callback); kBadArguments (as Create).
  Status SetEncryption(Encryption encryption, const Password& password);

  // Entries added so far.
  uint64_t EntryCount() const;

  struct State;

 private:
  friend class Editor;
  std::unique_ptr<State> state_;
};

}  // namespace quorvex
