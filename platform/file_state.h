// What an open File holds, and the few calls on it that each system implements (file.cpp on
// POSIX, win32_file.cpp on Win32). The buffering over them, with the fault hook, is written once,
// in buffered_file.cpp: the archive code sees the same counts, failures and positions whichever
// system runs it. Nothing outside platform/ includes this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/file_buffer.h"

namespace quorvex::platform {

// The system's side of an open file.
struct SystemFile {
#ifdef _WIN32
  void* handle = nullptr;  // a HANDLE, kept opaque so that <windows.h> stays in win32_file.cpp
#else
  int fd = -1;
  // The permission bits the file was created with, where this handle created it fresh (0 when
  // not known): SetPermissions needs no call to set them again.
  uint32_t createdPermissions = 0;
  std::string nativePath;  // the name the file was opened under (the hidden attribute reads it)
#endif
};

// Read mode: buffer[cursor, length) holds the bytes at file offsets [bufferStart + cursor,
// bufferStart + length), and the system's position is bufferStart + length. Write mode:
// buffer[0, length) holds bytes not yet handed to the system, which belong at the system's
// current position.
struct File::State {
  SystemFile system;
  bool writing = false;
  bool failed = false;  // a write reached the system and failed; sticky until Close
  FileBuffer buffer;
  // Read mode: how many bytes a refill asks for (at most kFileBufferSize; LimitReadAhead).
  uint32_t readAhead = kFileBufferSize;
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

  // Hands the pending bytes of a file open for writing to the system; false when they, or earlier
  // ones, could not be written. Does nothing for a file open for reading.
  bool Flush();
  // Read mode: forgets the buffered bytes; the system's position is `position`.
  void DropReadBuffer(uint64_t position);
};

// The calls each system implements. None of them buffers, counts a fault or knows the mode; each
// reports the system's answer as it is.
namespace native {

// Moves up to `count` bytes (count > 0) in one system call, retried where it was interrupted:
// the count moved (0 only at the end of the file), or -1 on failure.
int64_t ReadSome(SystemFile& file, uint8_t* buffer, uint32_t count);
// The count moved, at least 1; 0 or -1 is a failure.
int64_t WriteSome(SystemFile& file, const uint8_t* data, uint32_t count);

// `position` is at most INT64_MAX (the buffered layer checks).
bool SeekTo(SystemFile& file, uint64_t position);
std::optional<uint64_t> SeekToEnd(SystemFile& file);
std::optional<uint64_t> Tell(SystemFile& file);
// Cuts the file to `size` bytes and positions it there.
bool Truncate(SystemFile& file, uint64_t size);

std::optional<FileInformation> Describe(SystemFile& file);
bool SetTimes(SystemFile& file, FileTime creation, FileTime lastAccess, FileTime lastWrite);
bool SetPermissions(SystemFile& file, uint32_t permissions, PermissionRule rule);
bool SetOwner(SystemFile& file, uint32_t owner, uint32_t group);

// Copies up to `count` bytes (count > 0) from `from` at `offset` to `to` at its position (moving
// it, not `from`'s) inside the system: the count moved (0 only at the end of `from`), -1 on
// failure, or kCopyUnsupported when the system cannot copy between these files itself (the
// caller then reads and writes the bytes).
inline constexpr int64_t kCopyUnsupported = -2;
int64_t CopyRange(SystemFile& from, uint64_t offset, SystemFile& to, uint64_t count);

// Releases the handle; false when the system reported a failure doing so.
bool Close(SystemFile& file);

}  // namespace native
}  // namespace quorvex::platform
