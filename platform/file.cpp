#include "platform/file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/file_buffer.h"
#include "platform/temporary_name.h"
#include "platform/text.h"

namespace quorvex::platform {
namespace {

constexpr uint32_t kBufferSize = kFileBufferSize;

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
  out.identity = {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
  out.attributes = AttributesFromMode(info.stx_mode, nativePath);
  out.size = info.stx_size;
  out.lastAccessTime = FileTimeFromTimespec(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
  out.lastWriteTime = FileTimeFromTimespec(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  out.creationTime = (info.stx_mask & STATX_BTIME)
                         ? FileTimeFromTimespec(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                         : out.lastWriteTime;
  return out;
}

// Reads until `count` bytes arrived, end of file, or failure (-1).
int64_t ReadFully(int fd, uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool WriteFully(int fd, const uint8_t* data, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<uint32_t>(n);
  }
  return true;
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

bool Faulted(faults::Operation operation, faults::Effect& effect) {
  return faults::Active() && faults::NextCallFaults(operation, effect);
}

}  // namespace

// Read mode: buffer[cursor, length) holds the bytes at file offsets [bufferStart + cursor,
// bufferStart + length). Write mode: buffer[0, length) holds bytes not yet handed to the kernel,
// which belong at the kernel's current offset.
struct File::State {
  int fd = -1;
  bool writing = false;
  bool failed = false;  // a write reached the kernel and failed; sticky until Close
  // The permission bits the file was created with, where this handle created it fresh (0 when
  // not known): SetPermissions needs no call to set them again.
  uint32_t createdPermissions = 0;
  std::string nativePath;
  FileBuffer buffer;
  uint32_t length = 0;
  uint32_t cursor = 0;
  uint64_t bufferStart = 0;
  // Read mode: the system reported the end of the file at bufferStart + length, where the next
  // read would begin; a read there returns nothing without asking again. A seek within the buffer
  // keeps it (the buffer is the file as it was read, its end included); any other move forgets it.
  bool atEnd = false;
  // Read mode: the description taken when the file was opened, for a GetInformation before
  // anything was read (the writer describes each source so); then it is dropped.
  std::optional<FileInformation> opened;

  bool Flush() {
    if (!writing || length == 0) return !failed;
    if (!failed && !WriteFully(fd, buffer.get(), length)) failed = true;
    length = 0;
    return !failed;
  }

  void DropReadBuffer(uint64_t position) {
    bufferStart = position;
    length = cursor = 0;
    atEnd = false;
  }
};

File::File(std::unique_ptr<State> state) : state_(std::move(state)) {}
std::optional<File> File::CreateTemporaryBeside(const std::filesystem::path& target,
                                                std::filesystem::path& temporaryPath) {
  const std::string& native = target.native();
  const size_t slash = native.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
  // A few attempts cover the unlikely clash with another writer's name; the random part makes a
  // name that a hostile neighbour could predict and plant a link at as unlikely as it can be, and
  // O_EXCL with O_NOFOLLOW refuses such a link if one is there anyway.
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto state = std::make_unique<State>();
    state->nativePath =
        folder + TemporaryNameBeside(std::string_view(name), NextTemporaryNameNumber());
    state->writing = true;
    state->fd = ::open(state->nativePath.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (state->fd >= 0) {
      state->createdPermissions = 0666 & ~CreationMask();
      temporaryPath = state->nativePath;
      return File(std::move(state));
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<File> File::CreateNew(const std::filesystem::path& path, bool& exists) {
  auto state = std::make_unique<State>();
  state->nativePath = path.native();
  state->writing = true;
  state->fd =
      ::open(state->nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  exists = state->fd < 0 && errno == EEXIST;
  if (state->fd < 0) return std::nullopt;
  state->createdPermissions = 0666 & ~CreationMask();
  return File(std::move(state));
}

File::File(File&&) noexcept = default;
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (state_) Close();
    state_ = std::move(other.state_);
  }
  return *this;
}
File::~File() {
  if (state_) Close();
}

std::optional<File> File::OpenForReading(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->nativePath = path.native();
  // Non-blocking while the kind is unknown: opening a FIFO that has no writer would otherwise wait
  // forever. Only a regular file is kept; a FIFO, socket, device or directory never ends, never
  // starts, or is not data. The flag is cleared on the file kept: local file systems ignore it for
  // regular files, but a network or user-space one may answer a read with "try again". The file
  // was opened with no other status flag, so one call setting none clears it.
  state->fd = ::open(state->nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (state->fd < 0) return std::nullopt;
  // One question both tells the kind and describes the file for GetInformation; where the system
  // cannot answer it, the kind comes from fstat and GetInformation asks again.
  mode_t mode = 0;
  if (struct statx info{}; ::statx(state->fd, "", AT_EMPTY_PATH, kStatxWanted, &info) == 0) {
    mode = info.stx_mode;
    state->opened = InformationFromStatx(info, state->nativePath);
  } else if (struct stat info{}; ::fstat(state->fd, &info) == 0) {
    mode = info.st_mode;
  }
  if (!S_ISREG(mode) || ::fcntl(state->fd, F_SETFL, 0) != 0) {
    ::close(state->fd);
    return std::nullopt;
  }
  return File(std::move(state));
}

std::optional<File> File::CreateForWriting(const std::filesystem::path& path, uint32_t attributes) {
  auto state = std::make_unique<State>();
  state->nativePath = path.native();
  state->writing = true;
  struct stat existing {};
  if (::stat(state->nativePath.c_str(), &existing) == 0 && (existing.st_mode & S_IWUSR) == 0) {
    return std::nullopt;  // read-only files refuse writers, whoever asks
  }
  const mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0666;
  state->fd = ::open(state->nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (state->fd < 0) return std::nullopt;
  return File(std::move(state));
}

Transfer File::Read(void* buffer, uint32_t count) {
  faults::Effect effect;
  if (Faulted(faults::Operation::kRead, effect)) return {0, false};
  State& s = *state_;
  if (s.writing) return {0, false};
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = std::min(count, s.length - s.cursor);
  std::memcpy(out, s.buffer.get() + s.cursor, done);
  s.cursor += done;
  while (done < count && !s.atEnd) {
    const uint32_t remaining = count - done;
    s.DropReadBuffer(s.bufferStart + s.length);
    s.opened.reset();  // from here on the file may have changed since it was described
    if (remaining >= kBufferSize) {
      const int64_t n = ReadFully(s.fd, out + done, remaining);
      if (n < 0) return {done, false};
      done += static_cast<uint32_t>(n);
      s.bufferStart += static_cast<uint64_t>(n);
      s.atEnd = n < remaining;
      break;
    }
    const int64_t n = ReadFully(s.fd, s.buffer.get(), kBufferSize);
    if (n < 0) return {done, false};
    s.length = static_cast<uint32_t>(n);
    const uint32_t take = std::min(remaining, s.length);
    std::memcpy(out + done, s.buffer.get(), take);
    s.cursor = take;
    done += take;
    s.atEnd = s.length < kBufferSize;
  }
  return {done, true};
}

Transfer File::Write(const void* data, uint32_t count) {
  faults::Effect effect = faults::Effect::kFail;
  const bool faulted = Faulted(faults::Operation::kWrite, effect);
  if (faulted && effect == faults::Effect::kFail) return {0, false};
  if (faulted && count > 0) --count;  // a short write: all but the last byte moves
  State& s = *state_;
  if (!s.writing || s.failed) return {0, false};
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (s.length + count > kBufferSize && !s.Flush()) return {0, false};
  if (count >= kBufferSize) {
    if (!WriteFully(s.fd, bytes, count)) {
      s.failed = true;
      return {0, false};
    }
  } else {
    std::memcpy(s.buffer.get() + s.length, bytes, count);
    s.length += count;
  }
  return {count, true};
}

bool File::SeekTo(uint64_t position) {
  faults::Effect effect;
  if (Faulted(faults::Operation::kSeek, effect)) return false;
  if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  State& s = *state_;
  if (s.writing) {
    if (!s.Flush()) return false;
    return ::lseek(s.fd, static_cast<off_t>(position), SEEK_SET) >= 0;
  }
  if (position >= s.bufferStart && position <= s.bufferStart + s.length) {
    s.cursor = static_cast<uint32_t>(position - s.bufferStart);
    return true;
  }
  if (::lseek(s.fd, static_cast<off_t>(position), SEEK_SET) < 0) return false;
  s.DropReadBuffer(position);
  return true;
}

std::optional<uint64_t> File::Tell() {
  faults::Effect effect;
  if (Faulted(faults::Operation::kSeek, effect)) return std::nullopt;
  State& s = *state_;
  // A file open for reading is a regular file (nothing else is opened so), whose position the
  // buffer keeps: no call is needed to learn it.
  if (!s.writing) return s.bufferStart + s.cursor;
  const off_t kernel = ::lseek(s.fd, 0, SEEK_CUR);
  if (kernel < 0) return std::nullopt;
  return static_cast<uint64_t>(kernel) + s.length;
}

std::optional<uint64_t> File::SeekToEnd() {
  faults::Effect effect;
  if (Faulted(faults::Operation::kSeek, effect)) return std::nullopt;
  State& s = *state_;
  if (!s.Flush()) return std::nullopt;
  const off_t end = ::lseek(s.fd, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  if (!s.writing) s.DropReadBuffer(static_cast<uint64_t>(end));
  return static_cast<uint64_t>(end);
}

bool File::Truncate(uint64_t size) {
  faults::Effect effect;
  if (Faulted(faults::Operation::kSeek, effect)) return false;
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  State& s = *state_;
  if (!s.writing || !s.Flush()) return false;
  return ::ftruncate(s.fd, static_cast<off_t>(size)) == 0 &&
         ::lseek(s.fd, static_cast<off_t>(size), SEEK_SET) >= 0;
}

std::optional<FileInformation> File::GetInformation() {
  State& s = *state_;
  if (s.opened) return std::exchange(s.opened, std::nullopt);
  if (!s.Flush()) return std::nullopt;  // so the size counts every byte written
  struct statx info {};
  if (::statx(s.fd, "", AT_EMPTY_PATH, kStatxWanted, &info) != 0) return std::nullopt;
  return InformationFromStatx(info, s.nativePath);
}

bool File::SetTimes(FileTime /*creation*/, FileTime lastAccess, FileTime lastWrite) {
  State& s = *state_;
  if (!s.Flush()) return false;
  const struct timespec times[2] = {TimespecFromFileTime(lastAccess),
                                    TimespecFromFileTime(lastWrite)};
  return ::futimens(s.fd, times) == 0;
}

bool File::SetPermissions(uint32_t permissions) {
  const mode_t wanted = static_cast<mode_t>(permissions & 0777) & ~CreationMask();
  if (state_->createdPermissions != 0 && wanted == state_->createdPermissions) return true;
  return ::fchmod(state_->fd, wanted) == 0;
}

bool File::Close() {
  if (!state_) return true;
  bool ok = state_->Flush();
  if (::close(state_->fd) != 0 && state_->writing) ok = false;
  state_.reset();
  return ok;
}

bool IsSymbolicLink(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<FileIdentity> GetFileIdentity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Where something stands at `to`, the two names are swapped and then what was at `to` is removed.
// A plain rename over an existing file makes some file systems (ext4) start writing the new file
// out at once, and a later removal of that file then waits for the disk: swapping and removing
// costs what creating a new file costs. Whoever opens `to` still sees one file or the other, and
// a process killed between the steps leaves the old file under the temporary name, not lost.
bool ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string &nativeFrom = from.native(), &nativeTo = to.native();
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, nativeFrom.c_str(), AT_FDCWD, nativeTo.c_str(), RENAME_EXCHANGE) == 0) {
    if (::unlink(nativeFrom.c_str()) == 0) return true;
    // A directory that took `to`'s place meanwhile is not ours to remove: swap back and fail,
    // as a rename over a directory would.
    ::renameat2(AT_FDCWD, nativeFrom.c_str(), AT_FDCWD, nativeTo.c_str(), RENAME_EXCHANGE);
    return false;
  }
#endif
  return ::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0;
}

bool RemoveFile(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0;
}

PathKind GetPathKind(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PathKind::kNothing;
  if (S_ISREG(info.st_mode)) return PathKind::kRegularFile;
  return S_ISDIR(info.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

uint32_t GetFileAttributes(const std::filesystem::path& path) {
  const std::string& native = path.native();
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0) return kInvalidFileAttributes;
  return AttributesFromMode(info.st_mode, native);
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

}  // namespace quorvex::platform
