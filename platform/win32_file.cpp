// Files and directories on Win32: the calls the archive code was designed over (CreateFileW,
// ReadFile, WriteFile, SetFilePointerEx, GetFileInformationByHandle, SetFileTime,
// GetFileAttributesW, CreateDirectoryW, GetCurrentDirectoryW) behind the interface of file.h.
//
// Paths arrive as UTF-16 and go to the wide calls unchanged but for '/' becoming '\\'. The
// buffering and the fault hook over these calls are buffered_file.cpp's, the same as on POSIX.
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/win32_clashing_names.h"

// After this include the names CreateDirectory, GetCurrentDirectory and ReplaceFile are macros:
// this file defines only the win32:: stand-ins (see win32_clashing_names.h).
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

#include "platform/failure_reason.h"
#include "platform/file_state.h"
#include "platform/interrupt.h"
#include "platform/temporary_name.h"
#include "platform/unfinished_file.h"

namespace quorvex::platform {
namespace {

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

FileInformation InformationFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  FileInformation out;
  out.attributes = info.dwFileAttributes;
  out.mode = ModeFromAttributes(info.dwFileAttributes);
  out.identity = IdentityOf(info);
  out.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.creationTime = FromFiletime(info.ftCreationTime);
  out.lastAccessTime = FromFiletime(info.ftLastAccessTime);
  out.lastWriteTime = FromFiletime(info.ftLastWriteTime);
  out.symbolicLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return out;
}

// A handle that asks for no access at all: enough to learn what a path names, and it opens
// folders, devices and pipes alike. Not following links, it opens the link (the reparse point)
// itself.
HANDLE OpenForQuery(const std::wstring& path, FollowLinks follow = FollowLinks::kYes) {
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow == FollowLinks::kYes ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// What the open `handle` is; none for what has no file information (a pipe, a console, a device).
std::optional<FileInformation> DescribeHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return InformationFrom(info);
}

}  // namespace

std::optional<File> File::OpenForReading(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->system.handle = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (state->system.handle == INVALID_HANDLE_VALUE) {
    NoteSystemFailure();
    return std::nullopt;
  }
  // Only a file on a disk is data that ends: a pipe, a console or a device (NUL) has no file
  // information and is refused, and so is a folder, which Windows itself would not open this way.
  // (GetFileType would tell the kinds apart too, but under Wine it counts as an access and moves
  // the file's access time.) The description serves the first GetInformation: while this handle
  // is open, nobody else may write the file.
  state->opened = DescribeHandle(state->system.handle);
  if (!state->opened || (state->opened->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    NoteFailure(state->opened ? "it is a folder" : "not a regular file");
    ::CloseHandle(state->system.handle);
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
    NoteFailure("the file is read-only");
    return std::nullopt;
  }
  auto state = std::make_unique<State>();
  state->writing = true;
  const DWORD flags =
      (attributes & kAttributeReadOnly) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  state->system.handle =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, flags, nullptr);
  if (state->system.handle == INVALID_HANDLE_VALUE) {
    NoteSystemFailure();
    return std::nullopt;
  }
  return File(std::move(state));
}

std::optional<File> File::CreateNew(const std::filesystem::path& path, bool& exists) {
  auto state = std::make_unique<State>();
  state->writing = true;
  // CREATE_NEW never opens an existing file and never follows a link at the name.
  const std::wstring wide = WidePath(path);
  state->system.handle =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  exists = false;
  if (state->system.handle != INVALID_HANDLE_VALUE) return File(std::move(state));
  NoteSystemFailure();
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
    // name is taken only by the finished file. Sharing deletion lets an interrupt remove the file
    // while another thread still writes it.
    InterruptRemoval removal(kCurrentFolder, path.c_str());
    state->system.handle =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (state->system.handle != INVALID_HANDLE_VALUE) {
      removal.Created();
      temporaryPath = path;
      return File(std::move(state));
    }
    NoteSystemFailure();
    if (::GetLastError() != ERROR_FILE_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

namespace native {

// A pipe whose writer is gone reports ERROR_BROKEN_PIPE: that is its end of file.
int64_t ReadSome(SystemFile& file, uint8_t* buffer, uint32_t count) {
  DWORD n = 0;
  if (::ReadFile(file.handle, buffer, count, &n, nullptr)) return n;
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

int64_t WriteSome(SystemFile& file, const uint8_t* data, uint32_t count) {
  DWORD n = 0;
  if (!::WriteFile(file.handle, data, count, &n, nullptr)) return -1;
  return n;
}

// Windows copies whole files only; a range passes through the process.
int64_t CopyRange(SystemFile&, uint64_t, SystemFile&, uint64_t) {
  return kCopyUnsupported;
}

bool SeekTo(SystemFile& file, uint64_t position) {
  return MovePointer(file.handle, static_cast<int64_t>(position), FILE_BEGIN).has_value();
}

std::optional<uint64_t> SeekToEnd(SystemFile& file) {
  return MovePointer(file.handle, 0, FILE_END);
}

std::optional<uint64_t> Tell(SystemFile& file) {
  return MovePointer(file.handle, 0, FILE_CURRENT);
}

bool Truncate(SystemFile& file, uint64_t size) {
  return MovePointer(file.handle, static_cast<int64_t>(size), FILE_BEGIN) &&
         ::SetEndOfFile(file.handle);
}

std::optional<FileInformation> Describe(SystemFile& file) {
  return DescribeHandle(file.handle);
}

bool SetTimes(SystemFile& file, FileTime creation, FileTime lastAccess, FileTime lastWrite) {
  const FILETIME times[3] = {ToFiletime(creation), ToFiletime(lastAccess), ToFiletime(lastWrite)};
  return ::SetFileTime(file.handle, &times[0], &times[1], &times[2]) != 0;
}

// Windows files carry no permission bits, only the read-only attribute: it stands for a clear
// owner-write bit. The open handle keeps its right to write either way.
bool SetPermissions(SystemFile& file, uint32_t permissions, PermissionRule /*rule*/) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(file.handle, FileBasicInfo, &info, sizeof info)) {
    return false;
  }
  const DWORD before = info.FileAttributes;
  if (permissions & kModeOwnerWrite) {
    info.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
  } else {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (info.FileAttributes == before) return true;
  return ::SetFileInformationByHandle(file.handle, FileBasicInfo, &info, sizeof info) != 0;
}

// Windows files have no Unix owner to give.
bool SetOwner(SystemFile& /*file*/, uint32_t /*owner*/, uint32_t /*group*/) {
  return true;
}

bool Close(SystemFile& file) {
  return ::CloseHandle(file.handle) != 0;
}

}  // namespace native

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
  const std::wstring wide = WidePath(path);
  if (!::DeleteFileW(wide.c_str())) return false;
  UnregisterRemoval(kCurrentFolder, wide.c_str());
  return true;
}

// A reparse point is how Windows marks a symbolic link (or a junction); the attribute is read
// from the path itself, never from what it points to.
bool IsSymbolicLink(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// None also where the system keeps no file information: a pipe, a console or a device.
std::optional<FileInformation> GetPathInformation(const std::filesystem::path& path,
                                                  FollowLinks follow) {
  const HANDLE handle = OpenForQuery(WidePath(path), follow);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileInformation> information = DescribeHandle(handle);
  ::CloseHandle(handle);
  return information;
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
  const std::wstring wideFrom = WidePath(from);
  if (!::MoveFileExW(wideFrom.c_str(), WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;
  }
  UnregisterRemoval(kCurrentFolder, wideFrom.c_str());
  return true;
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

// Directory on Win32 holds every level from the base down open, each without FILE_SHARE_DELETE.
// While a folder is open without that share, the system refuses to rename it, remove it or put a
// junction in its place. So for as long as a Directory lives, the path down to its folder names
// the folders that were opened and checked on their handles (a directory, not a reparse point),
// and a file created by that path with CREATE_NEW, which never follows a link at the name, lands
// in that folder. Every level below the base is opened without following a reparse point there;
// the base is the caller's own path, where links are followed, and what is kept is the path the
// system gives for the folder it opened, so a link there re-aimed later changes nothing. Nothing
// above the base is held.
//
// A Directory below another shares its levels, and a folder held for one Directory is not opened
// again for the next: the handles a reader's open folders hold are the distinct folders on their
// paths.
struct Directory::Level {
  Level(HANDLE held, std::filesystem::path at, std::shared_ptr<Level> above, Name named)
      : handle(held), path(std::move(at)), parent(std::move(above)), name(std::move(named)) {}
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  ~Level() {
    if (parent) {
      const std::lock_guard<std::mutex> lock(parent->mutex);
      // Another open of the same name may have taken the entry since this one went unused.
      const auto entry = parent->children.find(name);
      if (entry != parent->children.end() && entry->second.expired()) {
        parent->children.erase(entry);
      }
    }
    ::CloseHandle(handle);
    // The levels above are let go here one at a time, not each from the destructor of the one
    // below it: a deep folder has thousands of levels, and as many nested calls would not fit on
    // the stack.
    static thread_local bool releasing = false;
    static thread_local std::shared_ptr<Level> above;
    above = std::move(parent);
    if (releasing) return;
    releasing = true;
    while (above) {
      std::shared_ptr<Level> next = std::move(above);
      next.reset();  // its destructor sets `above` to the level above it
    }
    releasing = false;
  }

  // The level `name` below this one, while some Directory holds it.
  std::shared_ptr<Level> Held(const Name& child) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto entry = children.find(child);
    return entry == children.end() ? nullptr : entry->second.lock();
  }

  const HANDLE handle;
  const std::filesystem::path path;
  std::shared_ptr<Level> parent;  // none for the base; let go of only by the destructor
  const Name name;                // in the parent
  std::mutex mutex;               // guards children
  std::map<Name, std::weak_ptr<Level>> children;
};

namespace {

// A folder opened to be held: listing and traversal (traversal alone where listing is denied), so
// that the open takes part in the sharing rules, sharing reading and writing but not deletion.
HANDLE HoldFolder(const std::wstring& path, FollowLinks follow) {
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow == FollowLinks::kYes ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  for (const DWORD access : {DWORD{FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE},
                             DWORD{FILE_TRAVERSE | SYNCHRONIZE}}) {
    const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED) return handle;
  }
  return INVALID_HANDLE_VALUE;
}

// What the held `handle` is: asked of the handle, so it is the object that stays held.
Directory::Child KindOfHeld(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return Directory::Child::kNotDirectory;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Directory::Child::kLink;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Directory::Child::kNotDirectory;
  }
  return Directory::Child::kOpened;
}

// The path the system gives for the folder `handle` holds (links resolved), or none.
std::optional<std::filesystem::path> FinalPath(HANDLE handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(std::move(buffer));
    }
    buffer.resize(length);  // the answer is the size needed, terminator included
  }
}

}  // namespace

// Each reader keeps up to a 128th of this many folders open (archive_reader.h), each holding one
// handle per level not shared with another; the system's own limit on handles is in the millions,
// but every one held is a file-system object kept open. This many (the C runtime's most files at
// once) keeps a reader to 64 folders.
size_t OpenFileLimit() {
  return 8192;
}

std::optional<Directory> Directory::Open(const std::filesystem::path& path) {
  const HANDLE handle = HoldFolder(WidePath(path), FollowLinks::kYes);
  if (handle == INVALID_HANDLE_VALUE) {
    NoteSystemFailure();
    return std::nullopt;
  }
  // Followed, a link names what it leads to: only the kind matters here.
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  std::filesystem::path held = FinalPath(handle).value_or(path);
  return Directory(std::make_shared<Level>(handle, std::move(held), nullptr, Name()));
}

std::optional<Directory> Directory::OpenPath(const std::filesystem::path& relative,
                                             Child& child) const {
  child = Child::kOpened;
  std::shared_ptr<Level> level = level_;
  for (const std::filesystem::path& component : relative) {
    if (component.empty() || component == L"." || component == component.root_path()) continue;
    if (component == L"..") {  // a level above is not below this folder
      child = Child::kNotDirectory;
      return std::nullopt;
    }
    if (std::shared_ptr<Level> held = level->Held(component.native())) {
      level = std::move(held);
      continue;
    }
    const std::filesystem::path path = level->path / component;
    const std::wstring wide = WidePath(path);
    HANDLE handle = HoldFolder(wide, FollowLinks::kNo);
    if (handle == INVALID_HANDLE_VALUE &&
        (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND)) {
      // Whatever the answer (another maker may have won), the open decides.
      win32::MakeDirectory(path);
      handle = HoldFolder(wide, FollowLinks::kNo);
    }
    if (handle == INVALID_HANDLE_VALUE) {
      NoteSystemFailure();
      const std::optional<FileInformation> about = GetPathInformation(path);
      child = about && about->symbolicLink ? Child::kLink : Child::kNotDirectory;
      return std::nullopt;
    }
    child = KindOfHeld(handle);
    if (child != Child::kOpened) {
      ::CloseHandle(handle);
      return std::nullopt;
    }
    auto next = std::make_shared<Level>(handle, path, level, component.native());
    {
      const std::lock_guard<std::mutex> lock(level->mutex);
      level->children[component.native()] = next;
    }
    level = std::move(next);
  }
  return Directory(std::move(level));
}

std::optional<File> Directory::CreateNew(const Name& name, bool& exists) const {
  InterruptRemoval removal(kCurrentFolder, WidePath(level_->path / name).c_str());
  std::optional<File> file = File::CreateNew(level_->path / name, exists);
  if (file) removal.Created();
  return file;
}

std::optional<File> Directory::CreateTemporaryBeside(const Name& name, Name& temporaryName) const {
  std::filesystem::path temporaryPath;
  std::optional<File> file = File::CreateTemporaryBeside(level_->path / name, temporaryPath);
  if (file) temporaryName = temporaryPath.filename().native();
  return file;
}

bool Directory::Replace(const Name& from, const Name& to) const {
  return win32::MoveOver(level_->path / from, level_->path / to);
}

bool Directory::Remove(const Name& name) const {
  return RemoveFile(level_->path / name);
}

void Directory::Keep(const Name& name) const {
  UnregisterRemoval(kCurrentFolder, WidePath(level_->path / name).c_str());
}

std::optional<FileInformation> Directory::Describe(const Name& name) const {
  return GetPathInformation(level_->path / name);
}

bool MayGiveFilesAway() {
  return false;
}

// Making a symbolic link takes a privilege (or developer mode) that most Windows users lack, and
// the archive commands extract link entries as files there: no link is ever made.
bool Directory::CreateLink(const Name& /*name*/, const std::string& /*target*/,
                           bool& exists) const {
  exists = false;
  return false;
}

bool Directory::ReplaceWithLink(const Name& /*name*/, const std::string& /*target*/) const {
  return false;
}

bool Directory::SetLinkMetadata(const Name& /*name*/, const Metadata& /*metadata*/) const {
  return false;
}

bool Directory::SetFolderMetadata(const Name& name, const Metadata& metadata) const {
  const HANDLE handle =
      ::CreateFileW(WidePath(level_->path / name).c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool folder = KindOfHeld(handle) == Child::kOpened;
  const FILETIME times[3] = {ToFiletime(metadata.creationTime), ToFiletime(metadata.lastAccessTime),
                             ToFiletime(metadata.lastWriteTime)};
  const bool set = folder && ::SetFileTime(handle, &times[0], &times[1], &times[2]) != 0;
  ::CloseHandle(handle);
  return set;
}

Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

// Unfinished files on Windows are always named: a temporary name beside the target, renamed over
// it, or (a new file) the target's own name, created exclusively.
struct UnfinishedFile::State {
  std::optional<File> file;
  std::filesystem::path target;
  std::filesystem::path temporaryPath;  // empty: made under the target's own name
  bool done = false;
};

std::optional<UnfinishedFile> UnfinishedFile::Beside(const std::filesystem::path& target,
                                                     Target kind, Naming /*naming*/) {
  auto state = std::make_unique<State>();
  state->target = target;
  if (kind == Target::kNew) {
    InterruptRemoval removal(kCurrentFolder, WidePath(target).c_str());
    bool exists = false;
    state->file = File::CreateNew(target, exists);
    if (!state->file) return std::nullopt;
    removal.Created();
  } else {
    state->file = File::CreateTemporaryBeside(target, state->temporaryPath);
    if (!state->file) return std::nullopt;
  }
  return UnfinishedFile(std::move(state));
}

std::optional<UnfinishedFile> Directory::CreateUnfinished(
    const Name& name, UnfinishedFile::Target kind, bool& exists,
    UnfinishedFile::Naming /*naming: always named here*/) const {
  exists = false;
  std::optional<UnfinishedFile> made = UnfinishedFile::Beside(level_->path / name, kind);
  if (!made && kind == UnfinishedFile::Target::kNew) {
    exists = ::GetFileAttributesW(WidePath(level_->path / name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  return made;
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
  return false;
}

void UnfinishedFile::Discard() {
  State& s = *state_;
  if (s.done) return;
  s.done = true;
  s.file->Close();
  RemoveFile(s.temporaryPath.empty() ? s.target : s.temporaryPath);
}

UnfinishedFile::Placed UnfinishedFile::Place(bool /*replace*/) {
  State& s = *state_;
  if (s.done) return Placed::kFailed;
  if (!s.file->Close() ||
      (!s.temporaryPath.empty() && !win32::MoveOver(s.temporaryPath, s.target))) {
    Discard();
    return Placed::kFailed;
  }
  if (s.temporaryPath.empty()) UnregisterRemoval(kCurrentFolder, WidePath(s.target).c_str());
  s.done = true;
  return Placed::kPlaced;
}

// The writing handle is closed first (the file keeps its name until Discard or Place).
std::optional<File> UnfinishedFile::OpenForReading() {
  State& s = *state_;
  if (s.done || !s.file->Close()) return std::nullopt;
  return File::OpenForReading(s.temporaryPath.empty() ? s.target : s.temporaryPath);
}

}  // namespace quorvex::platform
