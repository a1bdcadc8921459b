// File's buffering and fault hook, over the system calls of file_state.h. The archive code reads
// and writes header fields a few bytes per call: those calls are served from the buffer, and only
// refills, flushes and moves away from the buffered bytes reach the system.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/file_state.h"

namespace quorvex::platform {
namespace {

constexpr uint32_t kBufferSize = kFileBufferSize;

// Positions past this are refused before they reach a system whose offsets are signed 64-bit.
constexpr uint64_t kLargestPosition = std::numeric_limits<int64_t>::max();

bool Faulted(faults::Operation operation, faults::Effect& effect) {
  return faults::Active() && faults::NextCallFaults(operation, effect);
}

// Reads until `count` bytes arrived, end of file, or failure (-1).
int64_t ReadFully(SystemFile& file, uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const int64_t n = native::ReadSome(file, buffer + done, count - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// The block of File::CopyFrom: large enough that each call moves data at the disk's pace, small
// enough that a fault plan reaches the middle of a copy of a few megabytes.
constexpr uint32_t kCopyBlockSize = uint32_t{1} << 20;

bool WriteFully(SystemFile& file, const uint8_t* data, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const int64_t n = native::WriteSome(file, data + done, count - done);
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace

bool File::State::Flush() {
  if (!writing || length == 0) return !failed;
  if (!failed && !WriteFully(system, buffer.get(), length)) failed = true;
  length = 0;
  return !failed;
}

void File::State::DropReadBuffer(uint64_t position) {
  bufferStart = position;
  length = cursor = 0;
  atEnd = false;
}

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
    if (remaining >= s.readAhead) {
      const int64_t n = ReadFully(s.system, out + done, remaining);
      if (n < 0) return {done, false};
      done += static_cast<uint32_t>(n);
      s.bufferStart += static_cast<uint64_t>(n);
      s.atEnd = n < remaining;
      break;
    }
    const int64_t n = ReadFully(s.system, s.buffer.get(), s.readAhead);
    if (n < 0) return {done, false};
    s.length = static_cast<uint32_t>(n);
    const uint32_t take = std::min(remaining, s.length);
    std::memcpy(out + done, s.buffer.get(), take);
    s.cursor = take;
    done += take;
    s.atEnd = s.length < s.readAhead;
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
    if (!WriteFully(s.system, bytes, count)) {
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
  if (position > kLargestPosition) return false;
  State& s = *state_;
  if (s.writing) return s.Flush() && native::SeekTo(s.system, position);
  if (position >= s.bufferStart && position <= s.bufferStart + s.length) {
    s.cursor = static_cast<uint32_t>(position - s.bufferStart);
    return true;
  }
  if (!native::SeekTo(s.system, position)) return false;
  s.DropReadBuffer(position);
  return true;
}

std::optional<uint64_t> File::Tell() {
  faults::Effect effect;
  if (Faulted(faults::Operation::kSeek, effect)) return std::nullopt;
  State& s = *state_;
  // A file open for reading is a file on a disk (nothing else is opened so), whose position the
  // buffer keeps: no call is needed to learn it.
  if (!s.writing) return s.bufferStart + s.cursor;
  const std::optional<uint64_t> system = native::Tell(s.system);
  if (!system) return std::nullopt;
  return *system + s.length;
}

std::optional<uint64_t> File::SeekToEnd() {
  faults::Effect effect;
  if (Faulted(faults::Operation::kSeek, effect)) return std::nullopt;
  State& s = *state_;
  if (!s.Flush()) return std::nullopt;
  const std::optional<uint64_t> end = native::SeekToEnd(s.system);
  if (!end) return std::nullopt;
  if (!s.writing) s.DropReadBuffer(*end);
  return end;
}

bool File::Truncate(uint64_t size) {
  faults::Effect effect;
  if (Faulted(faults::Operation::kSeek, effect)) return false;
  if (size > kLargestPosition) return false;
  State& s = *state_;
  if (!s.writing || !s.Flush()) return false;
  return native::Truncate(s.system, size);
}

void File::LimitReadAhead(uint32_t bytes) {
  state_->readAhead = std::clamp<uint32_t>(bytes, 1, kBufferSize);
}

File::Copied File::CopyFrom(File& source, uint64_t offset, uint64_t length) {
  State& s = *state_;
  State& from = *source.state_;
  if (!s.writing || from.writing || !s.Flush()) return {0, false};
  Copied copied;
  bool systemCopies = true;
  std::unique_ptr<uint8_t[]> block;  // for a copy through this process, made when first needed
  while (copied.count < length) {
    const auto want =
        static_cast<uint32_t>(std::min<uint64_t>(kCopyBlockSize, length - copied.count));
    const uint64_t at = offset + copied.count;
    if (at > kLargestPosition) return {copied.count, false};
    faults::Effect effect;
    if (Faulted(faults::Operation::kRead, effect)) return {copied.count, false};
    if (Faulted(faults::Operation::kWrite, effect)) {
      s.failed = true;  // a short write fails the copy as well: the bytes are not all there
      return {copied.count, false};
    }
    int64_t moved = native::kCopyUnsupported;
    if (systemCopies) {
      moved = native::CopyRange(from.system, at, s.system, want);
      if (moved == native::kCopyUnsupported) systemCopies = false;
    }
    if (!systemCopies) {
      if (!block) block = std::make_unique_for_overwrite<uint8_t[]>(kCopyBlockSize);
      if (!native::SeekTo(from.system, at)) return {copied.count, false};
      moved = ReadFully(from.system, block.get(), want);
      from.DropReadBuffer(at + static_cast<uint64_t>(std::max<int64_t>(moved, 0)));
      if (moved > 0 && !WriteFully(s.system, block.get(), static_cast<uint32_t>(moved))) {
        s.failed = true;
        return {copied.count, false};
      }
    } else if (moved < 0) {
      s.failed = true;
    }
    if (moved < 0) return {copied.count, false};
    if (moved == 0) break;  // the source ended
    copied.count += static_cast<uint64_t>(moved);
  }
  return copied;
}

std::optional<FileInformation> File::GetInformation() {
  State& s = *state_;
  if (s.opened) return std::exchange(s.opened, std::nullopt);
  if (!s.Flush()) return std::nullopt;  // so the size counts every byte written
  return native::Describe(s.system);
}

bool File::SetTimes(FileTime creation, FileTime lastAccess, FileTime lastWrite) {
  State& s = *state_;
  return s.Flush() && native::SetTimes(s.system, creation, lastAccess, lastWrite);
}

bool File::SetPermissions(uint32_t permissions, PermissionRule rule) {
  return native::SetPermissions(state_->system, permissions, rule);
}

bool File::SetOwner(uint32_t owner, uint32_t group) {
  return native::SetOwner(state_->system, owner, group);
}

bool File::Close() {
  if (!state_) return true;
  bool ok = state_->Flush();
  if (!native::Close(state_->system) && state_->writing) ok = false;
  state_.reset();
  return ok;
}

}  // namespace quorvex::platform
