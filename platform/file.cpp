#include "platform/file.h"
#include "platform/directory.h"

#include <fcntl.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "platform/failure_reason.h"
#include "platform/file_state.h"
#include "platform/interrupt.h"
#include "platform/temporary_name.h"
#include "platform/text.h"
#include "platform/unfinished_file.h"

namespace quorvex::platform {
namespace {

FileTime FileTimeFromTimespec(int64_t seconds, int64_t nanoseconds) {
  const int64_t since1601 = seconds + kSecondsFrom1601To1970;
  if (since1601 < 0) return 0;
  return static_cast<FileTime>(since1601) * kTicksPerSecond +
         static_cast<FileTime>(nanoseconds / 100);
}

struct timespec TimespecFromFileTime(FileTime time) {
  struct timespec out {};
  out.tv_sec =
      static_cast<time_t>(static_cast<int64_t>(time / kTicksPerSecond) - kSecondsFrom1601To1970);
  out.tv_nsec = static_cast<long>(time % kTicksPerSecond * 100);
  return out;
}

bool HiddenName(const std::string& nativePath) {
  std::string_view path = nativePath;
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return !last.empty() && last[0] == '.' && last != "." && last != "..";
}

uint32_t AttributesFromMode(mode_t mode, const std::string& nativePath) {
  uint32_t attributes = 0;
  if (S_ISDIR(mode)) {
    attributes |= kAttributeDirectory;
  } else {
    attributes |= kAttributeArchive;
  }
  if ((mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
  if (HiddenName(nativePath)) attributes |= kAttributeHidden;
  return attributes;
}

// What GetInformation needs of statx.
constexpr unsigned kStatxWanted = STATX_BASIC_STATS | STATX_BTIME;

FileInformation InformationFromStatx(const struct statx& info, const std::string& nativePath) {
  FileInformation out;
  out.mode = info.stx_mode;
  out.owner = info.stx_uid;
  out.group = info.stx_gid;
  out.identity = {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
  out.attributes = AttributesFromMode(info.stx_mode, nativePath);
  out.size = info.stx_size;
  out.lastAccessTime = FileTimeFromTimespec(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
  out.lastWriteTime = FileTimeFromTimespec(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  out.creationTime = (info.stx_mask & STATX_BTIME)
                         ? FileTimeFromTimespec(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                         : out.lastWriteTime;
  out.symbolicLink = S_ISLNK(info.stx_mode);
  return out;
}

FileInformation InformationFromStat(const struct stat& info, const std::string& nativePath) {
  FileInformation out;
  out.mode = info.st_mode;
  out.owner = info.st_uid;
  out.group = info.st_gid;
  out.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  out.attributes = AttributesFromMode(info.st_mode, nativePath);
  out.size = static_cast<uint64_t>(info.st_size);
  out.lastAccessTime = FileTimeFromTimespec(info.st_atim.tv_sec, info.st_atim.tv_nsec);
  out.lastWriteTime = FileTimeFromTimespec(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  out.creationTime = out.lastWriteTime;
  out.symbolicLink = S_ISLNK(info.st_mode);
  return out;
}

// The process's file creation mask. It can only be read by setting it; it is read once, before
// any other thread could care.
mode_t CreationMask() {
  static const mode_t mask = [] {
    const mode_t current = ::umask(0);
    ::umask(current);
    return current;
  }();
  return mask;
}

// The mode bits `permissions` gives under `rule`.
mode_t ModeFor(uint32_t permissions, PermissionRule rule) {
  switch (rule) {
    case PermissionRule::kExact:
      return static_cast<mode_t>(permissions & 0777);
    case PermissionRule::kExactWithSpecialBits:
      return static_cast<mode_t>(permissions & 07777);
    case PermissionRule::kLessCreationMask:
      break;
  }
  return static_cast<mode_t>(permissions & 0777) & ~CreationMask();
}

// Numbers for temporary names: one system call for a random seed per process, then a mixing step
// per name (so that extracting thousands of files costs no call per file), as unpredictable from
// outside as the seed.
uint64_t NextTemporaryNameNumber() {
  static uint64_t state = [] {
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != sizeof seed) {
      seed = (static_cast<uint64_t>(::getpid()) << 32) ^ reinterpret_cast<uintptr_t>(&seed);
    }
    return seed;
  }();
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

static_assert(AT_FDCWD == kCurrentFolder);

// Creates `name` (relative to `folder`) exclusively for writing, never through a link planted at
// the name; `nativePath` is what the file's description reads the hidden attribute from. With
// `unfinished`, the file is registered for removal on an interrupt. Null when it cannot be
// created, with errno telling why.
std::unique_ptr<File::State> CreateExclusive(int folder, const char* name, std::string nativePath,
                                             bool unfinished) {
  auto state = std::make_unique<File::State>();
  state->system.nativePath = std::move(nativePath);
  state->writing = true;
  std::optional<InterruptRemoval> removal;
  if (unfinished) removal.emplace(folder, name);
  state->system.fd =
      ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (state->system.fd < 0) {
    NoteSystemFailure();
    return nullptr;
  }
  if (removal) removal->Created();
  state->system.createdPermissions = 0666 & ~CreationMask();
  return state;
}

// A new file under a temporary name beside `name` in `folder`: `prefix` (the folder part of a path,
// or nothing) and the name made are set in `made`. A few attempts cover the unlikely clash with
// another writer's name; the random part makes a name that a hostile neighbour could predict and
// plant a link at as unlikely as it can be, and the exclusive creation refuses such a link if one
// is there anyway.
std::unique_ptr<File::State> CreateTemporary(int folder, const std::string& prefix,
                                             std::string_view name, std::string& made) {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    made = prefix + TemporaryNameBeside(name, NextTemporaryNameNumber());
    if (auto state = CreateExclusive(folder, made.c_str(), made, true)) {
      return state;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// Where something stands at `to`, the two names are swapped and then what was at `to` is removed.
// A plain rename over an existing file makes some file systems (ext4) start writing the new file
// out at once, and a later removal of that file then waits for the disk: swapping and removing
// costs what creating a new file costs. Whoever opens `to` still sees one file or the other, and
// a process killed between the steps leaves the old file under the temporary name, not lost.
bool ReplaceIn(int folder, const char* from, const char* to) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(folder, from, folder, to, RENAME_EXCHANGE) == 0) {
    if (::unlinkat(folder, from, 0) == 0) {
      UnregisterRemoval(folder, from);
      return true;
    }
    // A directory that took `to`'s place meanwhile is not ours to remove: swap back and fail,
    // as a rename over a directory would.
    ::renameat2(folder, from, folder, to, RENAME_EXCHANGE);
    return false;
  }
#endif
  if (::renameat(folder, from, folder, to) != 0) return false;
  UnregisterRemoval(folder, from);
  return true;
}

// Removes `name` in `folder`; it is no longer removed on an interrupt.
bool RemoveIn(int folder, const char* name) {
  if (::unlinkat(folder, name, 0) != 0) return false;
  UnregisterRemoval(folder, name);
  return true;
}

// statx where the system has it, so that a path is described as an open file is; a system that
// refuses the call (an old kernel, a sandbox filtering it) still answers stat, without birth time.
std::optional<FileInformation> DescribeIn(int folder, const std::string& name, int flags) {
  if (struct statx info{}; ::statx(folder, name.c_str(), flags, kStatxWanted, &info) == 0) {
    return InformationFromStatx(info, name);
  }
  if (errno != ENOSYS) return std::nullopt;
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, flags) != 0) return std::nullopt;
  return InformationFromStat(info, name);
}

}  // namespace

std::optional<File> File::CreateTemporaryBeside(const std::filesystem::path& target,
                                                std::filesystem::path& temporaryPath) {
  const std::string& native = target.native();
  const size_t slash = native.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(native)
                                    : std::string_view(native).substr(slash + 1);
  std::string made;
  std::unique_ptr<State> state = CreateTemporary(AT_FDCWD, folder, name, made);
  if (!state) return std::nullopt;
  temporaryPath = std::move(made);
  return File(std::move(state));
}

std::optional<File> File::CreateNew(const std::filesystem::path& path, bool& exists) {
  std::unique_ptr<State> state = CreateExclusive(AT_FDCWD, path.c_str(), path.native(), false);
  exists = !state && errno == EEXIST;
  if (!state) return std::nullopt;
  return File(std::move(state));
}

std::optional<File> File::OpenForReading(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->system.nativePath = path.native();
  // Non-blocking while the kind is unknown: opening a FIFO that has no writer would otherwise wait
  // forever. Only a regular file is kept; a FIFO, socket, device or directory never ends, never
  // starts, or is not data. The flag is cleared on the file kept: local file systems ignore it for
  // regular files, but a network or user-space one may answer a read with "try again". The file
  // was opened with no other status flag, so one call setting none clears it.
  state->system.fd =
      ::open(state->system.nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (state->system.fd < 0) {
    NoteSystemFailure();
    return std::nullopt;
  }
  // One question both tells the kind and describes the file for GetInformation; where the system
  // cannot answer it, the kind comes from fstat and GetInformation asks again.
  mode_t mode = 0;
  if (struct statx info{}; ::statx(state->system.fd, "", AT_EMPTY_PATH, kStatxWanted, &info) == 0) {
    mode = info.stx_mode;
    state->opened = InformationFromStatx(info, state->system.nativePath);
  } else if (struct stat info{}; ::fstat(state->system.fd, &info) == 0) {
    mode = info.st_mode;
  }
  if (!S_ISREG(mode) || ::fcntl(state->system.fd, F_SETFL, 0) != 0) {
    NoteFailure(S_ISDIR(mode) ? "it is a folder" : "not a regular file");
    ::close(state->system.fd);
    return std::nullopt;
  }
  return File(std::move(state));
}

std::optional<File> File::CreateForWriting(const std::filesystem::path& path, uint32_t attributes) {
  auto state = std::make_unique<State>();
  state->system.nativePath = path.native();
  state->writing = true;
  struct stat existing {};
  if (::stat(state->system.nativePath.c_str(), &existing) == 0 &&
      (existing.st_mode & S_IWUSR) == 0) {
    NoteFailure("the file is read-only");  // read-only files refuse writers, whoever asks
    return std::nullopt;
  }
  const mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0666;
  state->system.fd =
      ::open(state->system.nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (state->system.fd < 0) {
    NoteSystemFailure();
    return std::nullopt;
  }
  return File(std::move(state));
}

namespace native {

int64_t ReadSome(SystemFile& file, uint8_t* buffer, uint32_t count) {
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t WriteSome(SystemFile& file, const uint8_t* data, uint32_t count) {
  for (;;) {
    const ssize_t n = ::write(file.fd, data, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t CopyRange(SystemFile& from, uint64_t offset, SystemFile& to, uint64_t count) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return -1;
  auto in = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t n = ::copy_file_range(from.fd, &in, to.fd, nullptr, count, 0);
    if (n >= 0) return n;
    switch (errno) {
      case EINTR:
        continue;
      // Files on two file systems (before Linux 5.19 always), a file system or kernel without the
      // call, or files it will not copy between: the bytes then pass through the process.
      case EXDEV:
      case ENOSYS:
      case EOPNOTSUPP:
      case EINVAL:
      case EBADF:
        return kCopyUnsupported;
      default:
        return -1;
    }
  }
}

bool SeekTo(SystemFile& file, uint64_t position) {
  if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::lseek(file.fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}

std::optional<uint64_t> SeekToEnd(SystemFile& file) {
  const off_t end = ::lseek(file.fd, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  return static_cast<uint64_t>(end);
}

std::optional<uint64_t> Tell(SystemFile& file) {
  const off_t now = ::lseek(file.fd, 0, SEEK_CUR);
  if (now < 0) return std::nullopt;
  return static_cast<uint64_t>(now);
}

bool Truncate(SystemFile& file, uint64_t size) {
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::ftruncate(file.fd, static_cast<off_t>(size)) == 0 &&
         ::lseek(file.fd, static_cast<off_t>(size), SEEK_SET) >= 0;
}

std::optional<FileInformation> Describe(SystemFile& file) {
  if (struct statx info{}; ::statx(file.fd, "", AT_EMPTY_PATH, kStatxWanted, &info) == 0) {
    return InformationFromStatx(info, file.nativePath);
  }
  if (errno != ENOSYS) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::nullopt;
  return InformationFromStat(info, file.nativePath);
}

bool SetTimes(SystemFile& file, FileTime /*creation*/, FileTime lastAccess, FileTime lastWrite) {
  const struct timespec times[2] = {TimespecFromFileTime(lastAccess),
                                    TimespecFromFileTime(lastWrite)};
  return ::futimens(file.fd, times) == 0;
}

bool SetPermissions(SystemFile& file, uint32_t permissions, PermissionRule rule) {
  const mode_t wanted = ModeFor(permissions, rule);
  if (file.createdPermissions != 0 && wanted == file.createdPermissions) return true;
  return ::fchmod(file.fd, wanted) == 0;
}

bool SetOwner(SystemFile& file, uint32_t owner, uint32_t group) {
  return ::fchown(file.fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0;
}

bool Close(SystemFile& file) {
  return ::close(file.fd) == 0;
}

}  // namespace native

bool IsSymbolicLink(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<FileIdentity> GetFileIdentity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ReplaceIn(AT_FDCWD, from.c_str(), to.c_str());
}

bool RemoveFile(const std::filesystem::path& path) {
  return RemoveIn(AT_FDCWD, path.c_str());
}

PathKind GetPathKind(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PathKind::kNothing;
  if (S_ISREG(info.st_mode)) return PathKind::kRegularFile;
  return S_ISDIR(info.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

std::optional<FileInformation> GetPathInformation(const std::filesystem::path& path,
                                                  FollowLinks follow) {
  return DescribeIn(AT_FDCWD, path.native(), follow == FollowLinks::kYes ? 0 : AT_SYMLINK_NOFOLLOW);
}

bool CreateDirectory(const std::filesystem::path& path) {
  return ::mkdir(path.c_str(), 0777) == 0;
}

std::filesystem::path GetCurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer.data());
}

// Directory handles are O_PATH descriptors where the system has them: they serve as the folder of
// the *at calls without the right to read the folder's list, which a folder that only lets its
// owner in and write (0300) does not give.
#ifdef O_PATH
constexpr int kFolderOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

size_t OpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<size_t>(limit.rlim_cur);
}

std::optional<Directory> Directory::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kFolderOpen);
  if (fd < 0) {
    NoteSystemFailure();
    return std::nullopt;
  }
  return Directory(fd);
}

namespace {

// Opens the folder `name` in `folder`, making it when nothing is there; never through a link.
int OpenChild(int folder, const char* name, Directory::Child& child) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(folder, name, kFolderOpen | O_NOFOLLOW);
    if (fd >= 0) {
      child = Directory::Child::kOpened;
      return fd;
    }
    NoteSystemFailure();
    if (errno != ENOENT || attempt > 0) break;
    // Whatever the answer (another maker may have won), the open decides; a refusal is the
    // reason to tell.
    if (::mkdirat(folder, name, 0777) != 0 && errno != EEXIST) {
      NoteSystemFailure();
      break;
    }
  }
  struct stat info {};
  child = ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)
              ? Directory::Child::kLink
              : Directory::Child::kNotDirectory;
  return -1;
}

// The whole path below `folder` in one call, refusing every link on the way; -1 where any level
// is missing, something else is in the way or the system has no such call.
int OpenExisting(int folder, const char* relative) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  struct open_how how {};
  how.flags = kFolderOpen | O_NOFOLLOW;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, folder, relative, &how, sizeof how));
#else
  (void)folder;
  (void)relative;
  return -1;
#endif
}

}  // namespace

std::optional<Directory> Directory::OpenPath(const std::filesystem::path& relative,
                                             Child& child) const {
  child = Child::kOpened;
  if (const int fd = OpenExisting(fd_, relative.c_str()); fd >= 0) return Directory(fd);
  // Level by level: the levels that are missing are made, and the first one in the way tells why.
  std::optional<Directory> level;
  for (const std::filesystem::path& component : relative) {
    if (component.empty() || component == component.root_path()) continue;
    const int fd = OpenChild(level ? level->fd_ : fd_, component.c_str(), child);
    if (fd < 0) return std::nullopt;
    level = Directory(fd);
  }
  if (!level) {
    const int fd = ::openat(fd_, ".", kFolderOpen);
    if (fd < 0) {
      NoteSystemFailure();
      return std::nullopt;
    }
    level = Directory(fd);
  }
  return level;
}

std::optional<File> Directory::CreateNew(const Name& name, bool& exists) const {
  std::unique_ptr<File::State> state = CreateExclusive(fd_, name.c_str(), name, true);
  exists = !state && errno == EEXIST;
  if (!state) return std::nullopt;
  return File(std::move(state));
}

std::optional<File> Directory::CreateTemporaryBeside(const Name& name, Name& temporaryName) const {
  std::unique_ptr<File::State> state = CreateTemporary(fd_, {}, name, temporaryName);
  if (!state) return std::nullopt;
  return File(std::move(state));
}

bool Directory::Replace(const Name& from, const Name& to) const {
  return ReplaceIn(fd_, from.c_str(), to.c_str());
}

bool Directory::Remove(const Name& name) const {
  return RemoveIn(fd_, name.c_str());
}

void Directory::Keep(const Name& name) const {
  UnregisterRemoval(fd_, name.c_str());
}

std::optional<FileInformation> Directory::Describe(const Name& name) const {
  return DescribeIn(fd_, name, AT_SYMLINK_NOFOLLOW);
}

bool MayGiveFilesAway() {
  return ::geteuid() == 0;
}

bool Directory::CreateLink(const Name& name, const std::string& target, bool& exists) const {
  exists = false;
  if (::symlinkat(target.c_str(), fd_, name.c_str()) == 0) return true;
  exists = errno == EEXIST;
  return false;
}

bool Directory::ReplaceWithLink(const Name& name, const std::string& target) const {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string temporary = TemporaryNameBeside<char>(name, NextTemporaryNameNumber());
    InterruptRemoval removal(fd_, temporary.c_str());
    if (::symlinkat(target.c_str(), fd_, temporary.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    removal.Created();
    if (ReplaceIn(fd_, temporary.c_str(), name.c_str())) return true;
    RemoveIn(fd_, temporary.c_str());
    return false;
  }
  return false;
}

bool Directory::SetLinkMetadata(const Name& name, const Metadata& metadata) const {
  const bool ownerSet =
      !metadata.owner ||
      ::fchownat(fd_, name.c_str(), static_cast<uid_t>(metadata.owner->first),
                 static_cast<gid_t>(metadata.owner->second), AT_SYMLINK_NOFOLLOW) == 0;
  const struct timespec times[2] = {TimespecFromFileTime(metadata.lastAccessTime),
                                    TimespecFromFileTime(metadata.lastWriteTime)};
  return ::utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 && ownerSet;
}

bool Directory::SetFolderMetadata(const Name& name, const Metadata& metadata) const {
  // Most folders need only their times: what they are is asked first, and the calls that change
  // nothing are left out. The owner and the times are set without following a link at the name
  // (one swapped in meanwhile gets them itself, harmlessly); the permissions only through the
  // folder opened without following one.
  struct stat info {};
  if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
    return false;
  }
  bool ok = true;
  const bool giveAway = metadata.owner && (info.st_uid != metadata.owner->first ||
                                           info.st_gid != metadata.owner->second);
  if (giveAway) {
    ok = ::fchownat(fd_, name.c_str(), static_cast<uid_t>(metadata.owner->first),
                    static_cast<gid_t>(metadata.owner->second), AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (metadata.permissions) {
    const mode_t wanted = ModeFor(*metadata.permissions, metadata.permissionRule);
    if (giveAway || (info.st_mode & 07777) != wanted) {
      const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ok = fd >= 0 && ::fchmod(fd, wanted) == 0 && ok;
      if (fd >= 0) ::close(fd);
    }
  }
  const struct timespec times[2] = {TimespecFromFileTime(metadata.lastAccessTime),
                                    TimespecFromFileTime(metadata.lastWriteTime)};
  return ::utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 && ok;
}

Directory::Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

// Unfinished files. An unnamed file (O_TMPFILE) is opened for reading and writing, so that a
// second handle for reading it needs no name (a duplicate of the descriptor, positioned apart).
// It gets its name with linkat: through the descriptor itself where the kernel lets anyone do
// that, else through its /proc/self/fd link.

namespace {

// File systems (or kernels) without unnamed files answer with one of these.
bool RefusesUnnamed(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

int OpenUnnamed(int folder) {
#ifdef O_TMPFILE
  return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Gives the unnamed file `fd` the name `name` in `folder`. False with errno set (EEXIST: the name
// is taken).
bool LinkUnnamed(int fd, int folder, const char* name) {
  if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, link, folder, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

struct UnfinishedFile::State {
  std::optional<File> file;
  int folder = AT_FDCWD;  // where the name goes: borrowed from a Directory, or owned
  bool ownsFolder = false;
  Target kind = Target::kReplace;
  std::string name;           // the target's name in `folder`
  std::string temporaryName;  // named way, replacing: the temporary's name in `folder`
  std::filesystem::path temporaryPath;
  bool unnamed = false;
  bool ownName = false;  // named way, new file: made under `name` itself
  bool done = false;     // placed or discarded

  ~State() {
    if (ownsFolder) ::close(folder);
  }
};

namespace {

// Makes the file of `state` in its folder. Null when it cannot be made (with `exists` set when
// a new file's name is taken).
std::unique_ptr<File::State> MakeUnfinished(UnfinishedFile::State& state,
                                            UnfinishedFile::Naming naming, bool& exists) {
  exists = false;
  if (naming == UnfinishedFile::Naming::kUnnamedWhereAble) {
    const int fd = OpenUnnamed(state.folder);
    if (fd >= 0) {
      auto file = std::make_unique<File::State>();
      file->system.fd = fd;
      file->system.nativePath = state.name;
      file->system.createdPermissions = 0666 & ~CreationMask();
      file->writing = true;
      state.unnamed = true;
      return file;
    }
    if (!RefusesUnnamed(errno)) {
      NoteSystemFailure();
      return nullptr;
    }
  }
  std::unique_ptr<File::State> file;
  if (state.kind == UnfinishedFile::Target::kNew) {
    file = CreateExclusive(state.folder, state.name.c_str(), state.name, true);
    exists = !file && errno == EEXIST;
    state.ownName = file != nullptr;
  } else {
    file = CreateTemporary(state.folder, {}, state.name, state.temporaryName);
  }
  if (!file && !exists) NoteSystemFailure();
  return file;
}

}  // namespace

std::optional<UnfinishedFile> UnfinishedFile::Beside(const std::filesystem::path& target,
                                                     Target kind, Naming naming) {
  auto state = std::make_unique<State>();
  const std::filesystem::path folder = target.parent_path();
  state->folder = ::open(folder.empty() ? "." : folder.c_str(), kFolderOpen);
  if (state->folder < 0) {
    NoteSystemFailure();
    return std::nullopt;
  }
  state->ownsFolder = true;
  state->kind = kind;
  state->name = target.filename().native();
  bool exists = false;
  std::unique_ptr<File::State> file = MakeUnfinished(*state, naming, exists);
  if (!file) return std::nullopt;
  file->system.nativePath = target.native();
  state->file = File(std::move(file));
  if (!state->temporaryName.empty()) state->temporaryPath = folder / state->temporaryName;
  return UnfinishedFile(std::move(state));
}

std::optional<UnfinishedFile> Directory::CreateUnfinished(const Name& name,
                                                          UnfinishedFile::Target kind, bool& exists,
                                                          UnfinishedFile::Naming naming) const {
  auto state = std::make_unique<UnfinishedFile::State>();
  state->folder = fd_;
  state->kind = kind;
  state->name = name;
  std::unique_ptr<File::State> file = MakeUnfinished(*state, naming, exists);
  if (!file) return std::nullopt;
  state->file = File(std::move(file));
  state->temporaryPath = state->temporaryName;
  return UnfinishedFile(std::move(state));
}

UnfinishedFile::UnfinishedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
UnfinishedFile::UnfinishedFile(UnfinishedFile&&) noexcept = default;
UnfinishedFile& UnfinishedFile::operator=(UnfinishedFile&& other) noexcept {
  if (this != &other) {
    if (state_) Discard();
    state_ = std::move(other.state_);
  }
  return *this;
}
UnfinishedFile::~UnfinishedFile() {
  if (state_) Discard();
}

File& UnfinishedFile::file() {
  return *state_->file;
}

const std::filesystem::path& UnfinishedFile::TemporaryPath() const {
  return state_->temporaryPath;
}

bool UnfinishedFile::Unnamed() const {
  return state_->unnamed;
}

void UnfinishedFile::Discard() {
  State& s = *state_;
  if (s.done) return;
  s.done = true;
  s.file->Close();
  if (s.ownName) RemoveIn(s.folder, s.name.c_str());
  if (!s.temporaryName.empty()) RemoveIn(s.folder, s.temporaryName.c_str());
}

UnfinishedFile::Placed UnfinishedFile::Place(bool replace) {
  State& s = *state_;
  if (s.done) return Placed::kFailed;
  if (!s.unnamed) {
    if (!s.file->Close()) {
      Discard();
      return Placed::kFailed;
    }
    if (s.ownName) {
      UnregisterRemoval(s.folder, s.name.c_str());
    } else if (!ReplaceIn(s.folder, s.temporaryName.c_str(), s.name.c_str())) {
      Discard();
      return Placed::kFailed;
    }
    s.done = true;
    return Placed::kPlaced;
  }
  const int fd = s.file->state_->system.fd;
  if (!s.file->state_->Flush()) {
    Discard();
    return Placed::kFailed;
  }
  if (!replace && s.kind == Target::kNew) {
    if (LinkUnnamed(fd, s.folder, s.name.c_str())) {
      s.done = true;
      s.file->Close();
      return Placed::kPlaced;
    }
    if (errno == EEXIST) return Placed::kExists;
    Discard();
    return Placed::kFailed;
  }
  // No call links a file over an existing name: a temporary name first, then one rename over
  // the target. Only between those two steps does the file have a name of its own.
  constexpr int kAttempts = 16;
  std::string temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = TemporaryNameBeside(std::string_view(s.name), NextTemporaryNameNumber());
    InterruptRemoval removal(s.folder, temporary.c_str());
    if (LinkUnnamed(fd, s.folder, temporary.c_str())) {
      removal.Created();
      break;
    }
    if (errno != EEXIST || attempt + 1 == kAttempts) {
      Discard();
      return Placed::kFailed;
    }
  }
  s.done = true;
  s.file->Close();
  if (ReplaceIn(s.folder, temporary.c_str(), s.name.c_str())) return Placed::kPlaced;
  RemoveIn(s.folder, temporary.c_str());
  return Placed::kFailed;
}

std::optional<File> UnfinishedFile::OpenForReading() {
  State& s = *state_;
  if (s.done || !s.file->state_->Flush()) return std::nullopt;
  if (!s.unnamed) {
    const std::filesystem::path path =
        s.ownName ? std::filesystem::path(s.name) : std::filesystem::path(s.temporaryName);
    // The name is relative to the folder, which may not be the current one.
    const int fd = ::openat(s.folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    auto state = std::make_unique<File::State>();
    state->system.fd = fd;
    state->system.nativePath = path.native();
    return File(std::move(state));
  }
  // The duplicate shares the writing handle's position, which nothing moves any more.
  const int fd = ::fcntl(s.file->state_->system.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  auto state = std::make_unique<File::State>();
  state->system.fd = fd;
  state->system.nativePath = s.name;
  return File(std::move(state));
}

}  // namespace quorvex::platform
