// The public EntryReader over the core's piece-by-piece reading, and the caller's source as the
// core's ByteSource.
#include "library/entry_reading.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "library/conversions.h"
#include "platform/file.h"
#include "zipformat/records.h"

namespace quorvex {
namespace library {

Status EntryFailure(const ArchiveReader& reader, ResultCode code, uint64_t index) {
  std::string what = "entry " + std::to_string(index);
  if (code != RESULT_BAD_ARGUMENTS && code != RESULT_BAD_STATE && reader.cached &&
      reader.cachedDetails.index == index) {
    what += " (\"" + reader.cachedDetails.storedName + "\")";
  }
  return StatusFrom(reader.failure.code == code ? reader.failure : Failure{code, {}}, what);
}

Entry PublicEntry(const EntryDetails& details) {
  Entry entry;
  entry.index = details.index;
  entry.name = details.storedName;
  entry.cleanedName = details.name;
  entry.size = details.uncompressedSize;
  entry.compressedSize = details.compressedSize;
  entry.method = static_cast<uint16_t>(details.method);
  entry.crc32 = details.crc;
  const EntryTimes& times = details.RestoredTimes();
  entry.modified = library::TimePoint(times.modificationTime);
  entry.accessed = library::TimePoint(times.accessTime);
  entry.created = library::TimePoint(times.creationTime);
  entry.attributes = details.attributes;
  const auto host = static_cast<uint8_t>(details.versionMadeBy >> 8);
  entry.unixMode = zip::HostHasDosAttributes(host) ? 0 : details.externalAttributes >> 16;
  entry.comment = details.comment;
  entry.encrypted = (details.flags & zip::kFlagEncrypted) != 0;
  switch (details.encryption) {
    case EncryptionScheme::kNone:
      break;
    case EncryptionScheme::kTraditional:
      entry.encryption = Encryption::kZipCrypto;
      break;
    case EncryptionScheme::kAes128:
      entry.encryption = Encryption::kAes128;
      break;
    case EncryptionScheme::kAes192:
      entry.encryption = Encryption::kAes192;
      break;
    case EncryptionScheme::kAes256:
      entry.encryption = Encryption::kAes256;
      break;
  }
  entry.aesVersion = details.aesVersion;
  entry.isDirectory = details.IsDirectory();
  return entry;
}

ExtractionRules RulesFrom(const Options& options) {
  ExtractionRules rules;
  rules.symbolicLinks = options.symbolicLinks;
  rules.allowUnsafeLinks = options.allowUnsafeLinks;
  rules.exactPermissions = options.samePermissions;
  rules.specialModeBits = options.samePermissions && platform::MayGiveFilesAway();
  rules.owners = options.sameOwner && platform::MayGiveFilesAway();
  rules.ntfsTimes = true;
  return rules;
}

namespace {

// The core reads one source from two handles per reader, and from the read-ahead thread and the
// threads of entry streams: the lock keeps the caller's calls one at a time, as its interface
// promises. A source that throws fails the read, as one that reports a failure does.
class CallerByteSource final : public ByteSource {
 public:
  explicit CallerByteSource(std::shared_ptr<RandomAccessInput> input)
      : input_(std::move(input)), size_(input_->Size()) {}

  uint64_t Size() const override { return size_; }

  std::optional<size_t> ReadAt(uint64_t offset, std::span<std::byte> into) override try {
    const std::lock_guard lock(mutex_);
    const std::optional<size_t> read = input_->ReadAt(offset, into);
    if (read && *read > into.size()) return std::nullopt;  // more than it was given room for
    return read;
  } catch (...) {
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<RandomAccessInput> input_;
  const uint64_t size_;
};

}  // namespace

std::shared_ptr<ByteSource> ByteSourceOf(std::shared_ptr<RandomAccessInput> input) {
  return std::make_shared<CallerByteSource>(std::move(input));
}

}  // namespace library

EntryReader::EntryReader() = default;
EntryReader::~EntryReader() = default;
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;

Status EntryReader::Read(std::span<std::byte> into, size_t& count) try {
  count = 0;
  if (!state_) return Status(Result::kBadState, "no entry is open");
  State& state = *state_;
  if (!state.failure) return state.failure;
  if (state.ended || into.empty()) return {};
  const EntryPiece piece = ReadEntryPiece(
      *state.reader, {reinterpret_cast<uint8_t*>(into.data()), into.size()}, state.delivered);
  if (piece.code != RESULT_OK) {
    state.failure = library::EntryFailure(*state.reader, piece.code, state.index);
    return state.failure;
  }
  state.ended = piece.end;
  count = piece.count;
  return {};
} catch (...) {
  return Status(Result::kCodecFailed, "out of memory");
}

uint64_t EntryReader::Size() const {
  return state_ ? state_->size : 0;
}

uint64_t EntryReader::Delivered() const {
  return state_ ? state_->delivered : 0;
}

bool EntryReader::AtEnd() const {
  return state_ && state_->ended;
}

bool EntryReader::IsOpen() const {
  return state_ != nullptr;
}

void EntryReader::Close() {
  if (state_ && state_->reader) EndEntryReading(*state_->reader);
  state_.reset();
}

}  // namespace quorvex
