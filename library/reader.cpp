// The public Reader: a facade over the core ArchiveReader, which opens the archive once and reads
// its central directory once. Extraction to files goes through the core's ExtractEntry (its
// containment and file handling); reading into memory and testing go through its ReadEntry, so
// they never touch a file. Every failure names its entry the same way and carries the core's
// words.
#include "quorvex/reader.h"

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "library/conversions.h"
#include "library/entry_reading.h"
#include "library/running_call.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "reader/archive_reader.h"
#include "zipformat/records.h"

namespace quorvex {

using library::StatusFrom;

struct Reader::State : library::CallState<Reader::State> {
  std::unique_ptr<ArchiveReader> reader;  // none once closed
  std::filesystem::path archive;
  std::filesystem::path base;  // absolute
  Options options;

  static constexpr bool kEachCallIsAJob = true;
  void CloseNow() {
    if (reader) CloseReader(*reader);
    reader.reset();
  }
};

namespace {

Status NotOpen() {
  return Status(Result::kBadState, "no archive is open");
}

bool IsOpen(const Reader::State& state) {
  return state.reader && state.reader->directory;
}

// The state a call may work on, or why it may not: no archive is open, or the call comes from
// inside one of the reader's own callbacks.
Status Usable(const std::unique_ptr<Reader::State>& state) {
  if (!state || !IsOpen(*state)) return NotOpen();
  return library::Reentered(state);
}

// Content from this size on is held in memory that the system is asked to back with large pages.
constexpr uint64_t kBulkContent = uint64_t{16} << 20;

// What a memory failure of the reader is, as the core reports its own.
constexpr Result kNoMemory = Result::kCodecFailed;

std::string EntryLabel(uint64_t index) {
  return "entry " + std::to_string(index);
}

// The reader's last failure, which gave `code`, as a Status about `what`.
Status FromReader(const ArchiveReader& reader, ResultCode code, const std::string& what) {
  return library::StatusFrom(reader.failure.code == code ? reader.failure : Failure{code, {}},
                             what);
}

Status EntryFailure(const ArchiveReader& reader, ResultCode code, uint64_t index) {
  return library::EntryFailure(reader, code, index);
}

// Reads entry `index` through, handing every piece to `sink`; checks the size and the CRC-32.
template <typename Sink>
Status StreamEntry(Reader::State& state, uint64_t index, Sink sink) {
  bool stopped = false;
  uint64_t delivered = 0;
  const ResultCode code = ReadEntry(
      *state.reader, index,
      [&](std::span<const uint8_t> piece) {
        delivered += piece.size();
        return sink(piece, delivered, state.reader->cachedDetails.uncompressedSize);
      },
      stopped);
  if (stopped) return library::Cancelled(state);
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

Status Describe(Reader::State& state, uint64_t index, Entry& entry) {
  if (index >= EntryCount(*state.reader)) {
    return Status(Result::kBadArguments, EntryLabel(index) + ": no such entry");
  }
  EntryDetails details;
  if (const ResultCode code = DescribeEntry(*state.reader, index, details); code != RESULT_OK) {
    return EntryFailure(*state.reader, code, index);
  }
  entry = library::PublicEntry(details);
  return {};
}

// Reads entry `index` through and checks it, reporting its progress per piece; `keep` gets each
// piece and may refuse it (false: the reading stops, and `keep` has said why).
template <typename Keep>
Status ReadChecked(Reader::State& state, uint64_t index, Keep keep) {
  Entry entry;
  if (Status described = Describe(state, index, entry); !described) return described;
  return StreamEntry(
      state, index, [&](std::span<const uint8_t> piece, uint64_t done, uint64_t size) {
        return keep(piece, done, size) &&
               library::ReportProgress(state, entry.name, 0, 1, done, size, done, size);
      });
}

}  // namespace

Reader::Reader() = default;
// A reader destroyed from inside its own callback leaves its state to the running call, which
// frees it as it returns.
Reader::~Reader() {
  library::CloseLater(state_, true);
}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&& other) noexcept {
  if (this != &other) {
    library::CloseLater(state_, true);
    state_ = std::move(other.state_);
  }
  return *this;
}

namespace {

// Opens the archive at `archivePath`, or (when `bytes` is set) the one it holds, which `shown`
// names in messages.
Status OpenReader(std::unique_ptr<Reader::State>& target, const std::filesystem::path& archivePath,
                  std::shared_ptr<ByteSource> bytes, std::string shown, Options options) {
  if (Status refused = library::Reentered(target); !refused) return refused;
  if (target && target->reader) return Status(Result::kBadState, "an archive is already open");
  auto state = std::make_unique<Reader::State>();
  state->base = library::Resolve(
      {}, options.baseDirectory.empty() ? std::filesystem::path(".") : options.baseDirectory);
  if (!bytes) {
    state->archive = library::Resolve(state->base, archivePath);
    shown = "\"" + library::Utf8Path(state->archive) + "\"";
  }
  state->options = std::move(options);
  state->reader = CreateReader();
  const ResultCode opened = bytes ? OpenArchive(*state->reader, std::move(bytes), state->base)
                                  : OpenArchive(*state->reader, state->archive, state->base);
  if (opened == RESULT_NO_FILE) {
    std::error_code error;
    const bool present =
        state->archive.empty() || std::filesystem::is_regular_file(state->archive, error);
    return Status(
        Result::kNoFile,
        shown + ": " + (present ? "archive has no end record" : "cannot open the archive"));
  }
  if (opened != RESULT_OK) return FromReader(*state->reader, opened, shown);
  target = std::move(state);
  return {};
}

}  // namespace

Status Reader::Open(const std::filesystem::path& archivePath, Options options) try {
  return OpenReader(state_, archivePath, nullptr, {}, std::move(options));
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Reader::Open(std::span<const std::byte> bytes, Options options) try {
  return OpenReader(state_, {}, std::make_shared<MemoryByteSource>(bytes), "the archive in memory",
                    std::move(options));
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Reader::Open(std::shared_ptr<RandomAccessInput> input, Options options) try {
  if (!input) return Status(Result::kBadArguments, "no input");
  return OpenReader(state_, {}, library::ByteSourceOf(std::move(input)), "the caller's archive",
                    std::move(options));
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Reader::ShareWith(Reader& other) const try {
  if (Status usable = Usable(state_); !usable) return usable;
  if (other.state_ && (other.state_->reader || other.state_->running > 0)) {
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
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

uint64_t Reader::EntryCount() const {
  return state_ && state_->reader ? quorvex::EntryCount(*state_->reader) : 0;
}

uint64_t Reader::StatedEntryCount() const {
  return state_ && state_->reader ? quorvex::StatedEntryCount(*state_->reader) : 0;
}

Status Reader::GetEntry(uint64_t index, Entry& entry) try {
  if (Status usable = Usable(state_); !usable) return usable;
  return Describe(*state_, index, entry);
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Reader::Extract(uint64_t index, const std::filesystem::path& target,
                       bool* keptExisting) try {
  if (keptExisting != nullptr) *keptExisting = false;
  if (Status usable = Usable(state_); !usable) return usable;
  State& state = *state_;  // the callback may move or destroy this reader, never the state
  const library::RunningCall call(state);
  Entry entry;
  if (Status described = Describe(state, index, entry); !described) return described;
  const std::filesystem::path path = library::Resolve(state.base, target);
  switch (PolicyFor(state.options, entry, path)) {
    case Existing::kWrite:
      break;
    case Existing::kKeep:
      if (keptExisting != nullptr) *keptExisting = true;
      return {};
    case Existing::kRefuse:
      return Exists(index, path);
  }
  if (!library::ReportProgress(state, entry.name, 0, 1, 0, entry.size, 0, entry.size)) {
    return library::Cancelled(state);
  }
  // A relative target goes to the core as it stands: it joins it to the base directory and
  // refuses any ".." component, the containment the command relies on.
  const ResultCode code = ExtractEntry(*state.reader, index, target.is_relative() ? target : path);
  if (code != RESULT_OK) return EntryFailure(*state.reader, code, index);
  if (!library::ReportProgress(state, entry.name, 0, 1, entry.size, entry.size, entry.size,
                               entry.size)) {
    return library::Cancelled(state);
  }
  return {};
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

// The content is held whole, so an entry whose stated size passes the limit is refused before any
// byte is read; and sizes can lie, so the reading stops as soon as the data runs past the stated
// size (which is within the limit). The core's decoders stop there too; this keeps the bound
// whatever a decoder does. Allocation failing on the way stops it as well.
Status Reader::ExtractToMemory(uint64_t index, std::vector<std::byte>& bytes) try {
  if (Status usable = Usable(state_); !usable) return usable;
  State& state = *state_;
  const library::RunningCall call(state);
  Entry entry;
  if (Status described = Describe(state, index, entry); !described) return described;
  const uint64_t limit = state.options.inMemoryLimit;
  if (entry.size > limit) {
    return Status(Result::kBadArguments,
                  EntryLabel(index) + " (\"" + entry.name + "\"): " + std::to_string(entry.size) +
                      " bytes pass the in-memory limit of " + std::to_string(limit) + " bytes");
  }
  // The sink runs inside the core: it only sets flags, nothing may throw through it.
  // Room for the whole content up front: growing by doubling would copy and fault in the content
  // several times over. The stated size is within the caller's limit, and untouched room costs
  // nothing should the data turn out shorter.
  std::vector<std::byte> content;
  try {
    content.reserve(entry.size);
    if (entry.size >= kBulkContent) platform::AdviseBulkWrite(content.data(), content.capacity());
  } catch (const std::bad_alloc&) {
    return Status(kNoMemory, EntryLabel(index) + ": out of memory");
  }
  bool overrun = false;
  bool noMemory = false;
  Status result =
      ReadChecked(state, index, [&](std::span<const uint8_t> piece, uint64_t done, uint64_t size) {
        if (done > size) {
          overrun = true;
          return false;
        }
        try {
          const auto* begin = reinterpret_cast<const std::byte*>(piece.data());
          content.insert(content.end(), begin, begin + piece.size());
        } catch (const std::bad_alloc&) {
          noMemory = true;
          return false;
        }
        return true;
      });
  if (noMemory) return Status(kNoMemory, EntryLabel(index) + ": out of memory");
  if (overrun) {
    return Status(Result::kCodecFailed, EntryLabel(index) + " (\"" + entry.name +
                                            "\"): the data runs past its stated size of " +
                                            std::to_string(entry.size) + " bytes");
  }
  if (result) bytes = std::move(content);
  return result;
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Reader::OpenEntry(uint64_t index, EntryReader& entry) try {
  entry.Close();
  if (Status usable = Usable(state_); !usable) return usable;
  State& state = *state_;
  Entry described;
  if (Status found = Describe(state, index, described); !found) return found;
  // A core reader of the stream's own, over this reader's index: its handles and buffers are its
  // own, so it can be read on any thread, and it outlives this reader.
  auto opened = std::make_unique<EntryReader::State>();
  opened->reader = CreateReader();
  if (const ResultCode code = OpenArchive(*opened->reader, *state.reader); code != RESULT_OK) {
    return EntryFailure(*opened->reader, code, index);
  }
  if (const ResultCode code = OpenEntryReading(*opened->reader, index); code != RESULT_OK) {
    return EntryFailure(*opened->reader, code, index);
  }
  opened->index = index;
  opened->size = described.size;
  entry.state_ = std::move(opened);
  return {};
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Reader::Test(uint64_t index) try {
  if (Status usable = Usable(state_); !usable) return usable;
  State& state = *state_;
  const library::RunningCall call(state);
  return ReadChecked(state, index,
                     [](std::span<const uint8_t>, uint64_t, uint64_t) { return true; });
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Reader::ExtractAll(const std::filesystem::path& directory) try {
  if (Status usable = Usable(state_); !usable) return usable;
  State& state = *state_;
  const library::RunningCall call(state);
  // Every cleaned name is joined below `root`, which keeps the entries inside it.
  const std::filesystem::path root =
      directory.empty() ? state.base : library::Resolve(state.base, directory);
  std::error_code error;
  std::filesystem::create_directories(root, error);
  const uint64_t count = quorvex::EntryCount(*state.reader);
  uint64_t total = 0;
  std::vector<Entry> entries(count);
  std::vector<Status> described(count);
  for (uint64_t i = 0; i < count; ++i) {
    described[i] = Describe(state, i, entries[i]);
    total += entries[i].size;
  }
  Status first;
  uint64_t done = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const Entry& entry = entries[i];
    if (!library::ReportProgress(state, entry.name, i, count, 0, entry.size, done, total)) {
      return library::Cancelled(state);
    }
    Status status = described[i];
    if (status) {
      const std::filesystem::path name = platform::PathFromUtf8(entry.cleanedName);
      const Existing existing = PolicyFor(state.options, entry, root / name);
      if (existing == Existing::kRefuse) status = Exists(i, root / name);
      if (existing == Existing::kWrite) {
        const ResultCode code = ExtractEntry(*state.reader, i, root, name);
        if (code != RESULT_OK) status = EntryFailure(*state.reader, code, i);
      }
    }
    if (!status && first) first = status;
    done += entry.size;
    if (!library::ReportProgress(state, entry.name, i, count, entry.size, entry.size, done,
                                 total)) {
      return library::Cancelled(state);
    }
  }
  return first;
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

// Inside one of the reader's callbacks, the running call closes the reader as it returns.
void Reader::Close() {
  if (library::CloseLater(state_)) return;
  if (state_) state_->CloseNow();
  state_.reset();
}

}  // namespace quorvex
