// Files and directories on Win32: the calls the archive code was designed over (CreateFileW,
// ReadFile, WriteFile, SetFilePointerEx, GetFileInformationByHandle, SetFileTime,
// GetFileAttributesW, CreateDirectoryW, GetCurrentDirectoryW) behind the interface of file.h.
//
// Paths arrive as UTF-16 and go to the wide calls unchanged but for '/' becoming '\\'. The
// buffering and the fault hook behave exactly as on POSIX, so the archive code sees the same
// counts.
#include "platform/file.h"
#include "platform/win32_clashing_names.h"

// After this include the names GetFileAttributes, CreateDirectory, GetCurrentDirectory and
// ReplaceFile are macros: this file defines only the win32:: stand-ins (see
// win32_clashing_names.h).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "platform/fault_injection.h"
#include "platform/file_buffer.h"
#include "platform/temporary_name.h"

namespace quorvex::platform {
namespace {

constexpr uint32_t kBufferSize = kFileBufferSize;

// What the attributes imply for the POSIX-style mode word of FileInformation: owner read always,
// owner write unless read-only, type directory or regular. No execute bit: Windows marks programs
// by their contents, not by a permission.
constexpr uint32_t kModeDirectory = 0040000;
constexpr uint32_t kModeRegular = 0100000;
constexpr uint32_t kModeOwnerRead = 0400;
constexpr uint32_t kModeOwnerWrite = 0200;

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

// The attribute bits of file.h are the system's own, so they pass through unchanged.
static_assert(kAttributeReadOnly == FILE_ATTRIBUTE_READONLY);
static_assert(kAttributeHidden == FILE_ATTRIBUTE_HIDDEN);
static_assert(kAttributeSystem == FILE_ATTRIBUTE_SYSTEM);
static_assert(kAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kAttributeArchive == FILE_ATTRIBUTE_ARCHIVE);
static_assert(kAttributeNormal == FILE_ATTRIBUTE_NORMAL);

// The wide form of a path for the W calls, terminated, with '\\' as the separator. A path of
// MAX_PATH units or more takes the extended-length form ("\\?\" before the full path, or
// "\\?\UNC\" for a share), the only one the W calls take past that length.
std::wstring WidePath(const std::filesystem::path& path) {
  std::wstring wide = path.native();
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  if (wide.size() < MAX_PATH || wide.starts_with(L"\\\\?\\")) return wide;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

FileTime FromFiletime(const FILETIME& time) {
  return (FileTime{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

FILETIME ToFiletime(FileTime time) {
  return {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

uint32_t ModeFromAttributes(DWORD attributes) {
  uint32_t mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kModeDirectory : kModeRegular;
  mode |= kModeOwnerRead;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) mode |= kModeOwnerWrite;
  return mode;
}

// Reads until `count` bytes arrived, end of file, or failure (-1). A pipe whose writer is gone
// reports ERROR_BROKEN_PIPE: that is its end of file.
int64_t ReadFully(HANDLE handle, uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!::ReadFile(handle, buffer + done, count - done, &n, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

bool WriteFully(HANDLE handle, const uint8_t* data, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!::WriteFile(handle, data + done, count - done, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

std::optional<uint64_t> MovePointer(HANDLE handle, int64_t distance, DWORD method) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER now;
  if (!::SetFilePointerEx(handle, move, &now, method)) return std::nullopt;
  return static_cast<uint64_t>(now.QuadPart);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// A handle that asks for no access at all: enough to learn what a path names, following links,
// and it opens folders, devices and pipes alike.
HANDLE OpenForQuery(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool Faulted(faults::Operation operation, faults::Effect& effect) {
  return faults::Active() && faults::NextCallFaults(operation, effect);
}

}  // namespace

// Read mode: buffer[cursor, length) holds the bytes at file offsets [bufferStart + cursor,
// bufferStart + length). Write mode: buffer[0, length) holds bytes not yet handed to the system,
// which belong at the file pointer's current offset.
struct File::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool writing = false;
  bool failed = false;  // a write reached the system and failed; sticky until Close
  FileBuffer buffer;
  uint32_t length = 0;
  uint32_t cursor = 0;
  uint64_t bufferStart = 0;

  bool Flush() {
    if (!writing || length == 0) return !failed;
    if (!failed && !WriteFully(handle, buffer.get(), length)) failed = true;
    length = 0;
    return !failed;
  }

  void DropReadBuffer(uint64_t position) {
    bufferStart = position;
    length = cursor = 0;
  }
};

File::File(std::unique_ptr<State> state) : state_(std::move(state)) {}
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
  state->handle = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (state->handle == INVALID_HANDLE_VALUE) return std::nullopt;
  // Only a file on a disk is data that ends: a pipe, a console or a device (NUL) has no file
  // information and is refused, and so is a folder, which Windows itself would not open this way.
  // (GetFileType would tell the kinds apart too, but under Wine it counts as an access and moves
  // the file's access time.)
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(state->handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(state->handle);
    return std::nullopt;
  }
  return File(std::move(state));
}

std::optional<File> File::CreateForWriting(const std::filesystem::path& path, uint32_t attributes) {
  const std::wstring wide = WidePath(path);
  // Windows refuses to replace a read-only file; Wine running as root would not, so the rule is
  // taken from the attribute here rather than left to the file system's permissions.
  const DWORD existing = ::GetFileAttributesW(wide.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY)) {
    return std::nullopt;
  }
  auto state = std::make_unique<State>();
  state->writing = true;
  const DWORD flags =
      (attributes & kAttributeReadOnly) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  state->handle =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, flags, nullptr);
  if (state->handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(std::move(state));
}

std::optional<File> File::CreateNew(const std::filesystem::path& path, bool& exists) {
  auto state = std::make_unique<State>();
  state->writing = true;
  // CREATE_NEW never opens an existing file and never follows a link at the name.
  const std::wstring wide = WidePath(path);
  state->handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  exists = false;
  if (state->handle != INVALID_HANDLE_VALUE) return File(std::move(state));
  // A directory at the name is refused as access denied, not as existing: ask what is there.
  exists = ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
  return std::nullopt;
}

std::optional<File> File::CreateTemporaryBeside(const std::filesystem::path& target,
                                                std::filesystem::path& temporaryPath) {
  const std::wstring wide = WidePath(target);
  const size_t slash = wide.rfind(L'\\');
  const std::wstring folder =
      slash == std::wstring::npos ? std::wstring() : wide.substr(0, slash + 1);
  const std::wstring name = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
  // CREATE_NEW never opens an existing file or follows a link planted at the name; the random
  // part makes a clash with another writer (and a planted name) as unlikely as it can be.
  std::random_device entropy;
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const uint64_t random = (uint64_t{entropy()} << 32) | entropy();
    const std::wstring path = folder + TemporaryNameBeside(std::wstring_view(name), random);
    auto state = std::make_unique<State>();
    state->writing = true;
    // Readers may look at the unfinished file (nobody else knows its name); the archive's own
    // name is taken only by the finished file.
    state->handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (state->handle != INVALID_HANDLE_VALUE) {
      temporaryPath = path;
      return File(std::move(state));
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return std::nullopt;
  }
  return std::nullopt;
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
  while (done < count) {
    const uint32_t remaining = count - done;
    s.DropReadBuffer(s.bufferStart + s.length);
    if (remaining >= kBufferSize) {
      const int64_t n = ReadFully(s.handle, out + done, remaining);
      if (n < 0) return {done, false};
      done += static_cast<uint32_t>(n);
      s.bufferStart += static_cast<uint64_t>(n);
      break;
    }
    const int64_t n = ReadFully(s.handle, s.buffer.get(), kBufferSize);
    if (n < 0) return {done, false};
    s.length = static_cast<uint32_t>(n);
    const uint32_t take = std::min(remaining, s.length);
    std::memcpy(out + done, s.buffer.get(), take);
    s.cursor = take;
    done += take;
    if (s.length < kBufferSize) break;  // end of file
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
    if (!WriteFully(s.handle, bytes, count)) {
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
  if (position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  State& s = *state_;
  if (s.writing) {
    if (!s.Flush()) return false;
    return MovePointer(s.handle, static_cast<int64_t>(position), FILE_BEGIN).has_value();
  }
  if (position >= s.bufferStart && position <= s.bufferStart + s.length) {
    s.cursor = static_cast<uint32_t>(position - s.bufferStart);
    return true;
  }
  if (!MovePointer(s.handle, static_cast<int64_t>(position), FILE_BEGIN)) return false;
  s.DropReadBuffer(position);
  return true;
}

std::optional<uint64_t> File::Tell() {
  faults::Effect effect;
  if (Faulted(faults::Operation::kSeek, effect)) return std::nullopt;
  State& s = *state_;
  const std::optional<uint64_t> system = MovePointer(s.handle, 0, FILE_CURRENT);
  if (!system) return std::nullopt;
  if (s.writing) return *system + s.length;
  return s.bufferStart + s.cursor;
}

std::optional<uint64_t> File::SeekToEnd() {
  faults::Effect effect;
  if (Faulted(faults::Operation::kSeek, effect)) return std::nullopt;
  State& s = *state_;
  if (!s.Flush()) return std::nullopt;
  const std::optional<uint64_t> end = MovePointer(s.handle, 0, FILE_END);
  if (!end) return std::nullopt;
  if (!s.writing) s.DropReadBuffer(*end);
  return end;
}

bool File::Truncate(uint64_t size) {
  faults::Effect effect;
  if (Faulted(faults::Operation::kSeek, effect)) return false;
  if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  State& s = *state_;
  if (!s.writing || !s.Flush()) return false;
  return MovePointer(s.handle, static_cast<int64_t>(size), FILE_BEGIN) && ::SetEndOfFile(s.handle);
}

std::optional<FileInformation> File::GetInformation() {
  State& s = *state_;
  if (!s.Flush()) return std::nullopt;  // so the size counts every byte written
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(s.handle, &info)) return std::nullopt;
  FileInformation out;
  out.attributes = info.dwFileAttributes;
  out.mode = ModeFromAttributes(info.dwFileAttributes);
  out.identity = IdentityOf(info);
  out.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.creationTime = FromFiletime(info.ftCreationTime);
  out.lastAccessTime = FromFiletime(info.ftLastAccessTime);
  out.lastWriteTime = FromFiletime(info.ftLastWriteTime);
  return out;
}

bool File::SetTimes(FileTime creation, FileTime lastAccess, FileTime lastWrite) {
  State& s = *state_;
  if (!s.Flush()) return false;
  const FILETIME times[3] = {ToFiletime(creation), ToFiletime(lastAccess), ToFiletime(lastWrite)};
  return ::SetFileTime(s.handle, &times[0], &times[1], &times[2]) != 0;
}

// Windows files carry no permission bits, only the read-only attribute: it stands for a clear
// owner-write bit. The open handle keeps its right to write either way.
bool File::SetPermissions(uint32_t permissions) {
  constexpr uint32_t kOwnerWrite = 0200;
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(state_->handle, FileBasicInfo, &info, sizeof info)) {
    return false;
  }
  const DWORD before = info.FileAttributes;
  if (permissions & kOwnerWrite) {
    info.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
  } else {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (info.FileAttributes == before) return true;
  return ::SetFileInformationByHandle(state_->handle, FileBasicInfo, &info, sizeof info) != 0;
}

bool File::Close() {
  if (!state_) return true;
  bool ok = state_->Flush();
  if (!::CloseHandle(state_->handle) && state_->writing) ok = false;
  state_.reset();
  return ok;
}

std::optional<FileIdentity> GetFileIdentity(const std::filesystem::path& path) {
  const HANDLE handle = OpenForQuery(WidePath(path));
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return IdentityOf(info);
}

bool RemoveFile(const std::filesystem::path& path) {
  return ::DeleteFileW(WidePath(path).c_str()) != 0;
}

// A reparse point is how Windows marks a symbolic link (or a junction); the attribute is read
// from the path itself, never from what it points to.
bool IsSymbolicLink(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

PathKind GetPathKind(const std::filesystem::path& path) {
  const HANDLE handle = OpenForQuery(WidePath(path));
  if (handle == INVALID_HANDLE_VALUE) return PathKind::kNothing;
  PathKind kind = PathKind::kOther;  // a pipe, a console or another device
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info)) {
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory
                                                              : PathKind::kRegularFile;
  }
  ::CloseHandle(handle);
  return kind;
}

namespace win32 {

// MoveFileExW replaces `to` in one step and, on a link, replaces the link itself. Unlike a POSIX
// rename it refuses a read-only `to`; the writer checks that rule before it gets here.
bool MoveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

uint32_t FileAttributesOf(const std::filesystem::path& path) {
  static_assert(INVALID_FILE_ATTRIBUTES == kInvalidFileAttributes);
  return ::GetFileAttributesW(WidePath(path).c_str());
}

bool MakeDirectory(const std::filesystem::path& path) {
  return ::CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

std::filesystem::path CurrentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);  // the answer is the size needed, terminator included
  }
  return std::filesystem::path(std::move(buffer));
}

}  // namespace win32
}  // namespace quorvex::platform
