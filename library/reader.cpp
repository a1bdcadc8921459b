// The public Reader: a facade over the core ArchiveReader, which opens the archive once and reads
// its central directory once. Extraction to files goes through the core's ExtractEntry (its
// containment and file handling); reading into memory and testing go through its ReadEntry, so
// they never touch a file. Every failure names its entry the same way and carries the core's
// words.
#include "quorvex/reader.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "library/conversions.h"
#include "platform/file.h"
#include "platform/text.h"
#include "reader/archive_reader.h"
#include "zipformat/records.h"

namespace quorvex {

using library::StatusFrom;

struct Reader::State {
  std::unique_ptr<ArchiveReader> reader;
  std::filesystem::path archive;
  std::filesystem::path base;  // absolute
  Options options;
};

namespace {

Status NotOpen() {
  return Status(Result::kBadState, "no archive is open");
}

std::string EntryLabel(uint64_t index) {
  return "entry " + std::to_string(index);
}

// The reader's last failure, which gave `code`, as a Status about `what`.
Status FromReader(const ArchiveReader& reader, ResultCode code, const std::string& what) {
  return library::StatusFrom(reader.failure.code == code ? reader.failure : Failure{code, {}},
                             what);
}

// A failure of entry `index`, named as every command names it: `entry 7 ("a.txt")` when its name
// is known, `entry 7` when even that could not be read.
Status EntryFailure(const ArchiveReader& reader, ResultCode code, uint64_t index) {
  std::string what = EntryLabel(index);
  if (code != RESULT_BAD_ARGUMENTS && code != RESULT_BAD_STATE && reader.cached &&
      reader.cachedDetails.index == index) {
    what += " (\"" + reader.cachedDetails.storedName + "\")";
  }
  return FromReader(reader, code, what);
}

bool Report(const Options& options, std::string_view name, uint64_t index, uint64_t count,
            uint64_t entryDone, uint64_t entryTotal, uint64_t done, uint64_t total) {
  if (!options.progress) return true;
  Progress progress;
  progress.entryName = name;
  progress.entryIndex = index;
  progress.entryCount = count;
  progress.entryBytesDone = entryDone;
  progress.entryBytesTotal = entryTotal;
  progress.bytesDone = done;
  progress.bytesTotal = total;
  return options.progress(progress);
}

// Reads entry `index` through, handing every piece to `sink`; checks the size and the CRC-32.
template <typename Sink>
Status StreamEntry(Reader::State& state, uint64_t index, Sink sink) {
  if (!state.reader || !state.reader->directory) return NotOpen();
  if (index >= EntryCount(*state.reader)) {
    return Status(Result::kBadArguments, EntryLabel(index) + ": no such entry");
  }
  bool stopped = false;
  uint64_t delivered = 0;
  const ResultCode code = ReadEntry(
      *state.reader, index,
      [&](std::span<const uint8_t> piece) {
        delivered += piece.size();
        return sink(piece, delivered, state.reader->cachedDetails.uncompressedSize);
      },
      stopped);
  if (stopped) return Status(Result::kCancelled, "cancelled");
  if (code != RESULT_OK) return EntryFailure(*state.reader, code, index);
  return {};
}

// What the overwrite policy makes of whatever stands at `path`.
enum class Existing { kWrite, kKeep, kRefuse };
Existing PolicyFor(const Options& options, const Entry& entry, const std::filesystem::path& path) {
  if (entry.isDirectory || options.overwrite == Overwrite::kReplace) return Existing::kWrite;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    return Existing::kWrite;
  }
  switch (options.overwrite) {
    case Overwrite::kReplace:
      return Existing::kWrite;
    case Overwrite::kSkip:
      return Existing::kKeep;
    case Overwrite::kFail:
      return Existing::kRefuse;
    case Overwrite::kKeepNewer:
      break;
  }
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return Existing::kWrite;
  return std::chrono::file_clock::to_sys(written) >= entry.modified ? Existing::kKeep
                                                                    : Existing::kWrite;
}

Status Exists(uint64_t index, const std::filesystem::path& path) {
  return Status(Result::kExists,
                EntryLabel(index) + ": \"" + library::Utf8Path(path) + "\" exists");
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
  entry.modified = library::TimePoint(details.times.modificationTime);
  entry.accessed = library::TimePoint(details.times.accessTime);
  entry.created = library::TimePoint(details.times.creationTime);
  entry.attributes = details.attributes;
  entry.unixMode = details.externalAttributes >> 16;
  entry.encrypted = (details.flags & zip::kFlagEncrypted) != 0;
  entry.isDirectory = details.IsDirectory();
  return entry;
}

}  // namespace

Reader::Reader() = default;
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

Status Reader::Open(const std::filesystem::path& archivePath, Options options) {
  if (state_ && state_->reader) return Status(Result::kBadState, "an archive is already open");
  auto state = std::make_unique<State>();
  state->base = library::Resolve(
      {}, options.baseDirectory.empty() ? std::filesystem::path(".") : options.baseDirectory);
  state->archive = library::Resolve(state->base, archivePath);
  state->options = std::move(options);
  state->reader = CreateReader();
  const std::string shown = library::Utf8Path(state->archive);
  const ResultCode opened = OpenArchive(*state->reader, state->archive, state->base);
  if (opened == RESULT_NO_FILE) {
    std::error_code error;
    const bool present = std::filesystem::is_regular_file(state->archive, error);
    return Status(Result::kNoFile,
                  "\"" + shown +
                      "\": " + (present ? "archive has no end record" : "cannot open the archive"));
  }
  if (opened != RESULT_OK) return FromReader(*state->reader, opened, "\"" + shown + "\"");
  state_ = std::move(state);
  return {};
}

Status Reader::ShareWith(Reader& other) const {
  if (!state_ || !state_->reader || !state_->reader->directory) return NotOpen();
  if (other.state_ && other.state_->reader) {
    return Status(Result::kBadState, "an archive is already open");
  }
  auto state = std::make_unique<State>();
  state->archive = state_->archive;
  state->base = state_->base;
  state->options = state_->options;
  state->reader = CreateReader();
  if (const ResultCode opened = OpenArchive(*state->reader, *state_->reader); opened != RESULT_OK) {
    return FromReader(*state->reader, opened, "\"" + library::Utf8Path(state->archive) + "\"");
  }
  other.state_ = std::move(state);
  return {};
}

uint64_t Reader::EntryCount() const {
  return state_ && state_->reader ? quorvex::EntryCount(*state_->reader) : 0;
}

uint64_t Reader::StatedEntryCount() const {
  return state_ && state_->reader ? quorvex::StatedEntryCount(*state_->reader) : 0;
}

Status Reader::GetEntry(uint64_t index, Entry& entry) {
  if (!state_ || !state_->reader || !state_->reader->directory) return NotOpen();
  if (index >= EntryCount()) {
    return Status(Result::kBadArguments, EntryLabel(index) + ": no such entry");
  }
  EntryDetails details;
  if (const ResultCode code = DescribeEntry(*state_->reader, index, details); code != RESULT_OK) {
    return EntryFailure(*state_->reader, code, index);
  }
  entry = PublicEntry(details);
  return {};
}

Status Reader::Extract(uint64_t index, const std::filesystem::path& target, bool* keptExisting) {
  if (keptExisting != nullptr) *keptExisting = false;
  if (!state_ || !state_->reader) return NotOpen();
  Entry entry;
  if (Status described = GetEntry(index, entry); !described) return described;
  const std::filesystem::path path = library::Resolve(state_->base, target);
  switch (PolicyFor(state_->options, entry, path)) {
    case Existing::kWrite:
      break;
    case Existing::kKeep:
      if (keptExisting != nullptr) *keptExisting = true;
      return {};
    case Existing::kRefuse:
      return Exists(index, path);
  }
  if (!Report(state_->options, entry.name, 0, 1, 0, entry.size, 0, entry.size)) {
    return Status(Result::kCancelled, "cancelled");
  }
  // A relative target goes to the core as it stands: it joins it to the base directory and
  // refuses any ".." component, the containment the command relies on.
  const ResultCode code =
      ExtractEntry(*state_->reader, index, target.is_relative() ? target : path);
  if (code != RESULT_OK) return EntryFailure(*state_->reader, code, index);
  if (!Report(state_->options, entry.name, 0, 1, entry.size, entry.size, entry.size, entry.size)) {
    return Status(Result::kCancelled, "cancelled");
  }
  return {};
}

Status Reader::ExtractToMemory(uint64_t index, std::vector<std::byte>& bytes) {
  if (!state_) return NotOpen();
  std::vector<std::byte> content;
  const Options& options = state_->options;
  Status result = StreamEntry(
      *state_, index, [&](std::span<const uint8_t> piece, uint64_t done, uint64_t size) {
        const auto* begin = reinterpret_cast<const std::byte*>(piece.data());
        content.insert(content.end(), begin, begin + piece.size());
        return Report(options, {}, 0, 1, done, size, done, size);
      });
  if (result) bytes = std::move(content);
  return result;
}

Status Reader::Test(uint64_t index) {
  if (!state_) return NotOpen();
  const Options& options = state_->options;
  return StreamEntry(*state_, index, [&](std::span<const uint8_t>, uint64_t done, uint64_t size) {
    return Report(options, {}, 0, 1, done, size, done, size);
  });
}

Status Reader::ExtractAll(const std::filesystem::path& directory) {
  if (!state_ || !state_->reader) return NotOpen();
  // Every cleaned name is joined below `root`, which keeps the entries inside it.
  const std::filesystem::path root =
      directory.empty() ? state_->base : library::Resolve(state_->base, directory);
  std::error_code error;
  std::filesystem::create_directories(root, error);
  const uint64_t count = EntryCount();
  uint64_t total = 0;
  std::vector<Entry> entries(count);
  std::vector<Status> described(count);
  for (uint64_t i = 0; i < count; ++i) {
    described[i] = GetEntry(i, entries[i]);
    total += entries[i].size;
  }
  Status first;
  uint64_t done = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const Entry& entry = entries[i];
    if (!Report(state_->options, entry.name, i, count, 0, entry.size, done, total)) {
      return Status(Result::kCancelled, "cancelled");
    }
    Status status = described[i];
    if (status) {
      const std::filesystem::path name = platform::PathFromUtf8(entry.cleanedName);
      const Existing existing = PolicyFor(state_->options, entry, root / name);
      if (existing == Existing::kRefuse) status = Exists(i, root / name);
      if (existing == Existing::kWrite) {
        const ResultCode code = ExtractEntry(*state_->reader, i, root, name);
        if (code != RESULT_OK) status = EntryFailure(*state_->reader, code, i);
      }
    }
    if (!status && first) first = status;
    done += entry.size;
    if (!Report(state_->options, entry.name, i, count, entry.size, entry.size, done, total)) {
      return Status(Result::kCancelled, "cancelled");
    }
  }
  return first;
}

void Reader::Close() {
  if (state_ && state_->reader) CloseReader(*state_->reader);
  state_.reset();
}

}  // namespace quorvex
