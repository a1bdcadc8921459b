// The public Reader: a facade over the core ArchiveReader, which opens the archive once and reads
// its central directory once. Extraction to files goes through the core's ExtractEntry (its
// containment and file handling); reading into memory and testing go through its ReadEntry, so
// they never touch a file. Every failure names its entry the same way and carries the core's
// words.
#include "quorvex/reader.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "library/conversions.h"
#include "library/entry_reading.h"
#include "library/reader_state.h"
#include "library/running_call.h"
#include "platform/code_pages.h"
#include "platform/crypto.h"
#include "platform/failure_reason.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/pages_ahead.h"
#include "platform/text.h"
#include "reader/archive_reader.h"
#include "zipformat/records.h"

namespace quorvex {

using library::StatusFrom;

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

// What a memory failure of the reader is, as the core reports its own.
constexpr Result kNoMemory = Result::kCodecFailed;

// Indexes count from zero, so the first entry is shown as "entry 0".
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

// Whether the file's name is that of a part of a split archive ahead of the last one:
// "name.z01" (the parts Info-ZIP writes) or "name.zip.001" (parts cut from one archive).
bool NamedAsSplitPart(const std::filesystem::path& path) {
  const std::string name = library::Utf8Path(path.filename());
  const auto digitsFrom = [&](size_t at) {
    return at < name.size() && name.find_first_not_of("0123456789", at) == std::string::npos;
  };
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  if ((name.compare(dot, 2, ".z") == 0 || name.compare(dot, 2, ".Z") == 0) && digitsFrom(dot + 2)) {
    return true;
  }
  return digitsFrom(dot + 1) && name.size() - dot > 3 && name.substr(0, dot).ends_with(".zip");
}

// Why the archive cannot be read, in words a user can act on: the system's reason when the file
// cannot be opened ("Permission denied"), a split archive's part named as such, else the core's
// reason ("not a ZIP archive: no end record").
std::string OpenFailureWords(const ArchiveReader& reader, const std::filesystem::path& archive) {
  const std::string& detail = reader.failure.detail;
  if (detail == kArchiveCannotBeOpened) {
    return platform::WithFailureReason("cannot open the archive");
  }
  if (detail != kSplitArchivePart && NamedAsSplitPart(archive)) {
    return std::string(kSplitArchivePart);
  }
  return reader.failure.Words();
}

// Before entry `index` (just described) is extracted: when it is a link whose target is to be
// judged, the archive's link entries, read once for all the readers sharing `state`'s.
void PrepareLinks(Reader::State& state, uint64_t index) {
  ArchiveReader& core = *state.reader;
  if (!core.rules.symbolicLinks || core.rules.allowUnsafeLinks || core.rules.links) return;
  // The extraction describes the entry first too: it takes this description from the cache.
  EntryDetails details;
  if (DescribeEntry(core, index, details) != RESULT_OK || !details.IsSymbolicLink()) return;
  const std::lock_guard lock(state.shared->lock);
  if (!state.shared->links) {
    auto links = std::make_shared<LinkEntries>();
    CollectLinkEntries(core, *links);
    state.shared->links = std::move(links);
  }
  core.rules.links = state.shared->links;
}

// How often progress within one entry is reported, whichever comes first.
constexpr uint64_t kProgressBytes = uint64_t{64} << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// Extracts entry `index` (described as `entry`) with the core, reporting the bytes written within
// it through the progress callback as the core writes them; `done` and `total` are the job's
// bytes before this entry and in all. Remembers a directory for FinishDirectories.
ResultCode ExtractWithProgress(Reader::State& state, const Entry& entry, uint64_t entryIndex,
                               uint64_t entryCount, uint64_t done, uint64_t total,
                               const std::filesystem::path& base,
                               const std::filesystem::path& path) {
  ArchiveReader& core = *state.reader;
  PrepareLinks(state, entry.index);
  if (state.options.progress) {
    auto last = std::chrono::steady_clock::now();
    uint64_t lastBytes = 0;
    core.rules.progress = [&, last, lastBytes](uint64_t bytes) mutable {
      const auto now = std::chrono::steady_clock::now();
      if (bytes - lastBytes < kProgressBytes && now - last < kProgressInterval) return true;
      last = now;
      lastBytes = bytes;
      return library::ReportProgress(state, entry.name, entryIndex, entryCount, bytes, entry.size,
                                     done + bytes, total);
    };
  }
  // The hook refers to this call's arguments: it goes with the call, however the call ends.
  const struct HookScope {
    ExtractionRules& rules;
    ~HookScope() { rules.progress = nullptr; }
  } hook{core.rules};
  const ResultCode code = base.empty() ? ExtractEntry(core, entry.index, path)
                                       : ExtractEntry(core, entry.index, base, path);
  if (code == RESULT_OK && entry.isDirectory) {
    const std::lock_guard lock(state.shared->lock);
    state.shared->directories.push_back(
        {base.empty() ? core.baseDirectory : base, path, core.cachedDetails});
  }
  return code;
}

// Finishes every directory the readers sharing `state`'s have extracted so far, deepest first.
Status FinishDeferred(Reader::State& state) {
  std::vector<DeferredDirectory> directories;
  {
    const std::lock_guard lock(state.shared->lock);
    directories.swap(state.shared->directories);
  }
  const auto depth = [](const DeferredDirectory& d) {
    return std::distance(d.path.begin(), d.path.end());
  };
  std::stable_sort(directories.begin(), directories.end(),
                   [&](const auto& a, const auto& b) { return depth(a) > depth(b); });
  Status first;
  for (const DeferredDirectory& directory : directories) {
    if (FinishDirectory(*state.reader, directory.base, directory.path, directory.details) !=
            RESULT_OK &&
        first) {
      first =
          library::StatusFrom(state.reader->failure, EntryLabel(directory.details.index) + " (\"" +
                                                         directory.details.storedName + "\")");
    }
  }
  return first;
}

// `check`: whether an entry whose method this build cannot decode is described (GetEntry) or
// refused (the calls that read it).
Status Describe(Reader::State& state, uint64_t index, Entry& entry,
                MethodCheck check = MethodCheck::kDecodable) {
  if (index >= EntryCount(*state.reader)) {
    return Status(Result::kBadArguments, EntryLabel(index) + ": no such entry");
  }
  EntryDetails details;
  if (const ResultCode code = DescribeEntry(*state.reader, index, details, check);
      code != RESULT_OK) {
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
  const unsigned jobs = state->options.jobs != 0
                            ? state->options.jobs
                            : std::max(1u, std::thread::hardware_concurrency());
  // This thread inflates chunks too: the others are helpers.
  if (jobs > 1) state->reader->chunkHelpers = std::make_shared<WorkerBudget>(jobs - 1);
  state->reader->password = platform::SecretBytes(state->options.password.View());
  if (!state->options.nameEncoding.empty()) {
    if (!platform::CodePage::Open(state->options.nameEncoding)) {
      return Status(Result::kBadArguments,
                    "the system knows no encoding named \"" + state->options.nameEncoding + "\"");
    }
    state->reader->nameEncoding = {quorvex::NameEncoding::Mode::kNamed,
                                   state->options.nameEncoding};
  } else {
    state->reader->nameEncoding = {quorvex::NameEncoding::Mode::kDetect, {}};
  }
  // Only a file has parts beside it.
  state->reader->readsSplitSets = !bytes;
  const ResultCode opened = bytes ? OpenArchive(*state->reader, std::move(bytes), state->base)
                                  : OpenArchive(*state->reader, state->archive, state->base);
  if (opened == RESULT_NO_FILE && state->reader->missingPart) {
    return Status(Result::kNoFile, shown + ": part \"" +
                                       library::Utf8Path(*state->reader->missingPart) +
                                       "\" of the split archive is missing");
  }
  if (opened == RESULT_NO_FILE) {
    return Status(Result::kNoFile, shown + ": " + OpenFailureWords(*state->reader, state->archive));
  }
  if (opened != RESULT_OK) return FromReader(*state->reader, opened, shown);
  state->reader->rules = library::RulesFrom(state->options);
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
  state->reader->rules = library::RulesFrom(state->options);
  state->shared = state_->shared;
  other.state_ = std::move(state);
  return {};
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

uint64_t Reader::EntryCount() const {
  return state_ && state_->reader ? quorvex::EntryCount(*state_->reader) : 0;
}

std::string Reader::Comment() const try {
  if (!Usable(state_)) return {};
  return ArchiveComment(*state_->reader);
} catch (...) {
  return {};
}

uint64_t Reader::StatedEntryCount() const {
  return state_ && state_->reader ? quorvex::StatedEntryCount(*state_->reader) : 0;
}

std::string Reader::NameEncoding() const {
  if (!state_ || !state_->reader || ResolveNameEncoding(*state_->reader) != RESULT_OK) return {};
  return state_->reader->chosenNameEncoding->name;
}

Status Reader::GetEntry(uint64_t index, Entry& entry) try {
  if (Status usable = Usable(state_); !usable) return usable;
  return Describe(*state_, index, entry, MethodCheck::kAny);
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
  const ResultCode code = ExtractWithProgress(state, entry, 0, 1, 0, entry.size, {},
                                              target.is_relative() ? target : path);
  if (state.reader->stopped) return library::Cancelled(state);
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
  // Room for the whole content up front: growing by doubling would copy and fault in the content
  // several times over. The stated size is within the caller's limit, and untouched room costs
  // nothing should the data turn out shorter.
  std::vector<std::byte> content;
  try {
    content.reserve(entry.size);
  } catch (const std::bad_alloc&) {
    return Status(kNoMemory, EntryLabel(index) + ": out of memory");
  }
  // An entry deflated in chunks is inflated on every job straight into its place. The room must
  // then hold bytes before the jobs write them: its pages are backed first, so that giving it its
  // size (which clears it) costs one pass over memory and no faults.
  bool noMemory = false;
  const bool inChunks =
      ReadEntryInChunks(*state.reader, index, [&](uint64_t size) -> std::span<uint8_t> {
        if (size > limit) return {};
        try {
          content.reserve(size);
          platform::PopulateForWriting(content.data(), size);
          content.resize(size);
        } catch (const std::bad_alloc&) {
          noMemory = true;
          return {};
        }
        return {reinterpret_cast<uint8_t*>(content.data()), content.size()};
      });
  if (noMemory) return Status(kNoMemory, EntryLabel(index) + ": out of memory");
  if (inChunks) {
    if (!library::ReportProgress(state, entry.name, 0, 1, entry.size, entry.size, entry.size,
                                 entry.size)) {
      return library::Cancelled(state);
    }
    bytes = std::move(content);
    return {};
  }
  content.clear();  // the stream fills it from the start
  // The room's pages are backed ahead of the content on a second thread, so the faults of 2 GiB
  // of fresh memory overlap the decoding instead of following each piece.
  platform::PagesAhead ahead(std::span(content.data(), content.capacity()));
  // The sink runs inside the core: it only sets flags, nothing may throw through it.
  bool overrun = false;
  Status result =
      ReadChecked(state, index, [&](std::span<const uint8_t> piece, uint64_t done, uint64_t size) {
        if (done > size) {
          overrun = true;
          return false;
        }
        try {
          const auto* begin = reinterpret_cast<const std::byte*>(piece.data());
          content.insert(content.end(), begin, begin + piece.size());
          ahead.Reached(content.size());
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
  // Progress counts bytes of the whole job, which takes every size first; nothing else of an
  // entry is kept from one to the next, so memory does not grow with the archive.
  uint64_t total = 0;
  if (state.options.progress) {
    Entry entry;
    for (uint64_t i = 0; i < count; ++i)
      if (Describe(state, i, entry)) total += entry.size;
  }
  Status first;
  uint64_t done = 0;
  Entry entry;
  for (uint64_t i = 0; i < count; ++i) {
    Status status = Describe(state, i, entry);
    if (!status) entry = Entry{};
    if (!library::ReportProgress(state, entry.name, i, count, 0, entry.size, done, total)) {
      return library::Cancelled(state);
    }
    if (status) {
      const std::filesystem::path name = platform::PathFromUtf8(entry.cleanedName);
      const Existing existing = PolicyFor(state.options, entry, root / name);
      if (existing == Existing::kRefuse) status = Exists(i, root / name);
      if (existing == Existing::kWrite) {
        const ResultCode code =
            ExtractWithProgress(state, entry, i, count, done, total, root, name);
        if (state.reader->stopped) return library::Cancelled(state);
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
  if (Status finished = FinishDeferred(state); !finished && first) first = finished;
  return first;
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Reader::FinishDirectories() try {
  if (Status usable = Usable(state_); !usable) return usable;
  State& state = *state_;
  const library::RunningCall call(state);
  return FinishDeferred(state);
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Reader::SetPassword(const Password& password) try {
  if (Status refused = library::Reentered(state_); !refused) return refused;
  if (!state_) return NotOpen();
  state_->options.password = password;
  if (state_->reader) state_->reader->password = platform::SecretBytes(password.View());
  return {};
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
