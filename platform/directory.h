// An open folder that files are created in by name, for extraction below a base folder that
// someone else may be changing while we write.
//
// A path is looked up again by the system at every call, so a folder checked once may be a link
// to somewhere else by the time a file is created through it. A Directory is the folder itself:
// on POSIX an open descriptor, every child opened relative to it, never through a symbolic link,
// so whatever is renamed or replaced meanwhile, a file created through it lands in that folder.
// On Win32 every level from the base down is held open without sharing deletion, so none of them
// can be renamed, removed or replaced by a junction while the Directory lives, and the path to the
// folder that files are created by stays the folder that was checked.
// Names given to a Directory are single components (no separator, not "." or "..").
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/unfinished_file.h"

namespace quorvex::platform {

// How many files and folders this process may hold open at once: the system's limit for it, or
// a cautious guess where the system sets none that a program can read.
size_t OpenFileLimit();

class Directory {
 public:
  using Name = std::filesystem::path::string_type;

  // What OpenChild found.
  enum class Child {
    kOpened,
    kLink,          // a symbolic link (on Win32, any reparse point) is at the name
    kNotDirectory,  // something else is there, or the folder could not be made or opened
  };

  // Opens the folder `path` names, following links: the path is the caller's own.
  static std::optional<Directory> Open(const std::filesystem::path& path);

  // Opens the folder `relative` (one or more components below this one), making each level that
  // is missing; no level is reached through a symbolic link. `child` says why when none is
  // returned. Where the system can resolve the whole path in one call, refusing links on the way,
  // it does; missing levels are then made one by one.
  std::optional<Directory> OpenPath(const std::filesystem::path& relative, Child& child) const;

  // File::CreateNew for `name` in this folder. The new file is removed if the process is
  // interrupted (interrupt.h) until Keep(name) or Remove(name).
  std::optional<File> CreateNew(const Name& name, bool& exists) const;
  // File::CreateTemporaryBeside for `name` in this folder; sets `temporaryName`. Removed if the
  // process is interrupted until Replace or Remove takes it.
  std::optional<File> CreateTemporaryBeside(const Name& name, Name& temporaryName) const;
  // An UnfinishedFile for `name` in this folder (unnamed where the file system allows). For
  // Target::kNew made under a name, it is made exclusively under `name` itself: none, with
  // `exists` set, when something is there. The Directory must outlive the file.
  std::optional<UnfinishedFile> CreateUnfinished(
      const Name& name, UnfinishedFile::Target kind, bool& exists,
      UnfinishedFile::Naming naming = UnfinishedFile::Naming::kUnnamedWhereAble) const;
  // ReplaceFile for two names in this folder.
  bool Replace(const Name& from, const Name& to) const;
  // RemoveFile for a name in this folder.
  bool Remove(const Name& name) const;
  // The file made by CreateNew is complete: an interrupt no longer removes it.
  void Keep(const Name& name) const;
  // What stands at `name`, not following a link there.
  std::optional<FileInformation> Describe(const Name& name) const;

  // What extraction gives a folder or a link it made, beside its name.
  struct Metadata {
    FileTime creationTime = 0;
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
    std::optional<uint32_t> permissions;  // none: left as made
    PermissionRule permissionRule = PermissionRule::kLessCreationMask;
    std::optional<std::pair<uint32_t, uint32_t>> owner;  // user and group; none: left as made
  };

  // Creates the symbolic link `name` holding `target` (bytes, as stored), never replacing what
  // stands there; `exists` tells when something does. False on Win32, where making a link takes a
  // privilege most users lack: no link is made there.
  bool CreateLink(const Name& name, const std::string& target, bool& exists) const;
  // Makes the link under a temporary name beside `name` and renames it over what stands at `name`
  // (a file or a link, never a directory): whoever looks sees the old one or the link. The
  // temporary link is removed on an interrupt until it is renamed.
  bool ReplaceWithLink(const Name& name, const std::string& target) const;
  // Gives the link `name` its times and owner (permissions: a link has none of its own), never
  // following it. False when a call failed; the others were still made.
  bool SetLinkMetadata(const Name& name, const Metadata& metadata) const;
  // Gives the folder `name` in this folder its owner, then its permissions (which a new owner would
  // otherwise clear of setuid and setgid), then its times (owner and permissions only where they
  // differ), never following a link at the name (what is not a folder there gets nothing).
  // On Win32 only the times are set. False when a call failed.
  bool SetFolderMetadata(const Name& name, const Metadata& metadata) const;

  Directory(Directory&&) noexcept;
  Directory& operator=(Directory&&) noexcept;
  ~Directory();

 private:
#ifdef _WIN32
  // One folder held open and the levels above it (win32_file.cpp); Directories below the same
  // folder share its levels.
  struct Level;
  explicit Directory(std::shared_ptr<Level> level) : level_(std::move(level)) {}
  std::shared_ptr<Level> level_;
#else
  explicit Directory(int fd) : fd_(fd) {}
  int fd_ = -1;
#endif
};

}  // namespace quorvex::platform
