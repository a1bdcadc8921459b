// Files and directories for the archive code.
//
// What the archive code may assume:
// - Paths are native std::filesystem::path values, as long as the operating system allows;
//   relative paths resolve against the process's current directory. Text that names a path ('/'
//   and '\\' both separating components) becomes one through text.h's PathFromUtf8/PathFromUtf16.
// - Positions and sizes are 64-bit offsets from the start of the file; callers whose records hold
//   32 bits check the range themselves, so nothing is ever wrapped.
// - Read and Write report how many bytes moved and, separately, whether the call failed, so end of
//   file (success, fewer bytes) is never mistaken for a failure.
// - Calls are buffered: reading or writing one byte per call costs no system call per byte.
//   A write failure found while flushing is reported by the call that flushed (and every later
//   write and Close), never swallowed.
// - Opening an existing file for writing fails when its owner-write permission is clear, even for
//   root: a read-only mark protects the file from every writer, so that the archive code treats a
//   file the user locked the same whoever runs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace quorvex::platform {

// File attribute bits, as the archive records carry them.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeHidden = 0x02;
inline constexpr uint32_t kAttributeSystem = 0x04;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
inline constexpr uint32_t kAttributeNormal = 0x80;

// What makes a file the same file whatever path names it (a link, a second hard link).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Whether the file system keeps a Unix mode word and owner for each file (POSIX), or attributes
// from which FileInformation derives a mode word (Win32).
#if defined(_WIN32)
inline constexpr bool kUnixFileModes = false;
#else
inline constexpr bool kUnixFileModes = true;
#endif

struct FileInformation {
  uint32_t attributes = 0;
  FileTime creationTime = 0;  // birth time where the file system keeps one, else last write
  FileTime lastAccessTime = 0;
  FileTime lastWriteTime = 0;
  uint64_t size = 0;
  uint32_t mode = 0;   // POSIX permission and type bits
  uint32_t owner = 0;  // POSIX user and group ids; 0 on Win32, which keeps neither
  uint32_t group = 0;
  FileIdentity identity;
  // What was described is a symbolic link itself (on Win32, any reparse point): only a
  // description that does not follow links sees one.
  bool symbolicLink = false;
};

// How SetPermissions takes the bits it is given.
enum class PermissionRule {
  kLessCreationMask,      // 0777, less the process's file creation mask
  kExact,                 // 0777 as given
  kExactWithSpecialBits,  // 07777 as given: setuid, setgid and sticky too
};

// Whether this process may give files to other users and keep setuid and setgid bits on them (on
// POSIX: it runs as root). False where the system keeps no owners.
bool MayGiveFilesAway();

struct Transfer {
  uint32_t count = 0;  // bytes moved
  bool ok = true;      // false: the call failed (count may still be non-zero for a read)
};

class File {
 public:
  // Opens an existing regular file for reading, shared with other readers. Anything else (a
  // directory, FIFO, socket or device) is refused at once, without waiting for a writer.
  static std::optional<File> OpenForReading(const std::filesystem::path& path);

  // Creates or truncates a file for writing. `attributes` with kAttributeReadOnly creates the file
  // read-only (the returned handle can still write it); other bits have no POSIX counterpart.
  static std::optional<File> CreateForWriting(const std::filesystem::path& path,
                                              uint32_t attributes = kAttributeNormal);

  // Creates `path` as a new, empty file for writing: exclusively, so an existing file is never
  // opened and a link planted at the name never followed. None when it cannot be created; then
  // `exists` tells whether that is because something (a file, directory or link) is there.
  static std::optional<File> CreateNew(const std::filesystem::path& path, bool& exists);

  // Creates a new, empty file for writing in the folder of `target`, under a name no other file
  // has (TemporaryNameBeside of temporary_name.h with a random number, which IsTemporaryNameBeside
  // recognises); it is created exclusively and never through a link. Sets `temporaryPath`. The
  // file is meant to be renamed over `target` with ReplaceFile once complete, or removed with
  // RemoveFile; whether `target` itself may be replaced is the caller's question.
  static std::optional<File> CreateTemporaryBeside(const std::filesystem::path& target,
                                                   std::filesystem::path& temporaryPath);

  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  // Reads up to `count` bytes; fewer only at the end of the file. Bytes already buffered are the
  // file as it was when they were read, its end included: a seek within them asks the system
  // nothing, a seek beyond them (or reading on past them) sees the file as it is then.
  Transfer Read(void* buffer, uint32_t count);
  Transfer Write(const void* data, uint32_t count);

  // Moves to `position` bytes from the start. False when the file cannot be positioned.
  bool SeekTo(uint64_t position);
  // The current position, or none when the file cannot be positioned (a pipe).
  std::optional<uint64_t> Tell();
  // Moves to the end; returns the new position (the size), or none.
  std::optional<uint64_t> SeekToEnd();

  // Cuts a file open for writing back to its first `size` bytes and positions it there. False
  // when the file cannot be cut (then its length and position are unknown).
  bool Truncate(uint64_t size);

  // What the file is now; for a file open for reading, as long as nothing has been read, what it
  // was when opened (the one description the opening took serves the first call).
  std::optional<FileInformation> GetInformation();

  // Sets last-access and last-write times; the creation time is accepted and ignored where the
  // file system cannot store it. Pending writes are flushed first so they do not move the times.
  bool SetTimes(FileTime creation, FileTime lastAccess, FileTime lastWrite);

  // Sets the file's permission bits to `permissions` & 0777, less what the process's file creation
  // mask withholds (as a new file would get them); setuid, setgid and sticky are never set. With
  // kExact the mask is not applied, and kExactWithSpecialBits keeps setuid, setgid and sticky too
  // (`permissions` & 07777). True where the system has no such bits.
  bool SetPermissions(uint32_t permissions,
                      PermissionRule rule = PermissionRule::kLessCreationMask);

  // Gives the file to user `owner` and group `group`. True where the system keeps no owners.
  bool SetOwner(uint32_t owner, uint32_t group);

  // Reads that the buffer serves refill it with at most `bytes` (1 to the buffer's size, which is
  // the default): for a reader that visits small records far apart, whose neighbours it never
  // reads. Larger reads still go straight to the system.
  void LimitReadAhead(uint32_t bytes);

  // Copies `length` bytes of `source`, starting `offset` bytes into it, to this file (open for
  // writing) at its position, which moves past them. Where the system can, the kernel moves the
  // bytes between the files (or the file system shares them) without a pass through this
  // process; elsewhere they move in large blocks. The copy is cut into blocks that each count as
  // one read and one write for the fault hook. `source`'s position is unspecified afterwards.
  // Return values: the count copied and `ok`; a count below `length` with `ok` means the source
  // ended first; `ok` false means a read or write failed (this file then fails as after any
  // failed write).
  struct Copied {
    uint64_t count = 0;
    bool ok = true;
  };
  Copied CopyFrom(File& source, uint64_t offset, uint64_t length);

  // Flushes and closes. False when buffered bytes could not be written (or an earlier write
  // failed); the descriptor is released either way.
  bool Close();

  // What an open file holds; known only inside platform/ (file_state.h).
  struct State;

 private:
  friend class Directory;
  friend class UnfinishedFile;
  explicit File(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The identity of what `path` names, following symbolic links; none when nothing is there.
std::optional<FileIdentity> GetFileIdentity(const std::filesystem::path& path);

// Renames `from` over `to` in one step: whoever opens `to` sees the old file or the new one, never
// a mix. An existing `to` (a file or a symbolic link) is replaced, never followed.
bool ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file or a symbolic link (never what a link points to).
bool RemoveFile(const std::filesystem::path& path);

// True when `path` itself is a symbolic link (not followed); false when it is anything else or
// nothing.
bool IsSymbolicLink(const std::filesystem::path& path);

// What `path` names, following symbolic links.
enum class PathKind {
  kNothing,
  kRegularFile,
  kDirectory,
  kOther,  // a device, FIFO or socket
};
PathKind GetPathKind(const std::filesystem::path& path);

// Whether a description of a path describes a symbolic link there, or what it points to.
enum class FollowLinks : bool { kNo, kYes };

// What stands at `path`: the link itself where `path` names a symbolic link, unless `follow` is
// kYes (then what it points to). None when nothing is there (with kYes, also for a dangling link).
std::optional<FileInformation> GetPathInformation(const std::filesystem::path& path,
                                                  FollowLinks follow = FollowLinks::kNo);

// Creates one directory level. False when it could not be created (it may already exist).
bool CreateDirectory(const std::filesystem::path& path);

// The process's current directory, without a trailing separator (except for the root).
std::filesystem::path GetCurrentDirectory();

}  // namespace quorvex::platform
