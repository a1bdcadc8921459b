// The public Writer: a facade over the internal ArchiveWriter. It owns the temporary file the
// archive is written to and renames it over the target only when Close completes.
#include "quorvex/writer.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "library/conversions.h"
#include "library/folder_walk.h"
#include "library/writer_state.h"
#include "platform/crypto.h"
#include "platform/failure_reason.h"
#include "platform/file.h"
#include "writer/archive_writer.h"
#include "writer/buffer_deflater.h"
#include "writer/write_methods.h"

namespace quorvex {

using library::StatusFrom;

// Only the writer goes; the State stays, so the entry count can still be read, while further adds
// find no writer and return kBadState.
void Writer::State::Abandon() {
  writer.reset();  // a writer released without its close leaves the target as it was
}

namespace {

const std::string_view kEndRecordSignature(
    reinterpret_cast<const char*>(zip::end_record::kSignatureBytes.data()),
    zip::end_record::kSignatureBytes.size());

// Why these encryption choices cannot be taken, or ok.
Status CheckEncryption(Encryption encryption, const Password& password, int aesVersion) {
  if (encryption == Encryption::kNone) return {};
  if (password.empty()) return Status(Result::kBadArguments, "encryption needs a password");
  if (platform::CryptoLibraryMissing()) {
    return Status(Result::kBadArguments,
                  "encryption needs the system's crypto library, which cannot be loaded");
  }
  if (aesVersion != 1 && aesVersion != 2) {
    return Status(Result::kBadArguments,
                  "AES version " + std::to_string(aesVersion) + " is neither 1 nor 2");
  }
  return {};
}
// The number of a method other than deflate and store.
uint16_t MethodNumber(Method method) {
  switch (method) {
    case Method::kBzip2:
      return zip::kMethodBzip2;
    case Method::kLzma:
      return zip::kMethodLzma;
    case Method::kXz:
      return zip::kMethodXz;
    case Method::kZstandard:
      return zip::kMethodZstandard;
    case Method::kDeflate:
    case Method::kStore:
      break;
  }
  return zip::kMethodDeflated;
}

// Why the options' method cannot be written: a method this build has no encoder for, or a level
// outside its range. Empty when they can.
std::string MethodProblem(const Options& options) {
  if (options.method == Method::kDeflate || options.method == Method::kStore) return {};
  const WriteMethodRow* row = FindWriteMethod(MethodNumber(options.method));
  if (row == nullptr) return "this build cannot write that compression method";
  if (options.methodLevel != 0 &&
      (options.methodLevel < row->lowestLevel || options.methodLevel > row->highestLevel)) {
    return std::string(row->name) + " level " + std::to_string(options.methodLevel) +
           " is outside " + std::to_string(row->lowestLevel) + ".." +
           std::to_string(row->highestLevel);
  }
  return {};
}

Status NotStarted() {
  return Status(Result::kBadState, "no archive is being written");
}

// Why a call cannot add to the archive: none is being written, or the call comes from inside one
// of the writer's own callbacks.
Status Unusable(const std::unique_ptr<Writer::State>& state) {
  if (!state || !state->writer) return NotStarted();
  return library::Reentered(state);
}

// What a memory failure of the writer is, as the core reports a write it cannot make.
constexpr Result kNoMemory = Result::kWriteFailed;

// Reports an entry's start (and, for entries without data, its whole work).
bool ReportEntry(Writer::State& state, std::string_view name, uint64_t size) {
  if (!state.options.progress) return true;
  if (!library::ReportProgress(state, name, state.jobIndex, state.jobCount, 0, size,
                               state.jobBytesDone, state.jobBytesTotal)) {
    state.cancelled = true;
  }
  return !state.cancelled;
}

Status Cancelled(const Writer::State& state) {
  return library::Cancelled(state);
}

// Why the archive cannot be made at `target`: what stands there and refuses it (as the core's
// check refused it), else the system's reason for the temporary file beside it.
std::string CreateFailureWords(const std::filesystem::path& target) {
  switch (platform::GetPathKind(target)) {
    case platform::PathKind::kDirectory:
      return "it is a folder";
    case platform::PathKind::kOther:
      return "not a regular file";
    case platform::PathKind::kRegularFile:
      if (const auto about = platform::GetPathInformation(target, platform::FollowLinks::kYes);
          about && (about->attributes & platform::kAttributeReadOnly)) {
        return "the file is read-only";
      }
      break;
    case platform::PathKind::kNothing:
      break;
  }
  const std::string& reason = platform::LastFailureReason();
  return reason.empty() ? "no file can be made beside it" : reason;
}

// A size that cannot be read counts as 0 and is no error here, since the value only feeds
// progress; a missing file is reported when the add tries to open it.
uint64_t SizeOf(const std::filesystem::path& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

Writer::Writer() = default;
// A writer dropped from inside its own callback leaves its state to the running call, which
// abandons the archive and frees the state as it returns.
Writer::~Writer() {
  if (!library::CloseLater(state_, true) && state_) state_->Abandon();
}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    if (!library::CloseLater(state_, true) && state_) state_->Abandon();
    state_ = std::move(other.state_);
  }
  return *this;
}

namespace {

// A caller's OutputSink as the core's ByteSink. A sink that throws refuses the bytes.
class CallerByteSink final : public ByteSink {
 public:
  explicit CallerByteSink(std::shared_ptr<OutputSink> sink) : sink_(std::move(sink)) {}
  bool Write(std::span<const uint8_t> bytes) override try {
    return sink_->Write({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
  } catch (...) {
    return false;
  }
  bool Finish() override try { return sink_->Finish(); } catch (...) {
    return false;
  }

 private:
  std::shared_ptr<OutputSink> sink_;
};

// A caller's RandomAccessOutput as the core's PositionedSink. An output that throws refuses.
class CallerPositionedSink final : public PositionedSink {
 public:
  explicit CallerPositionedSink(std::shared_ptr<RandomAccessOutput> output)
      : output_(std::move(output)) {}
  bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override try {
    return output_->WriteAt(offset,
                            {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
  } catch (...) {
    return false;
  }
  bool Finish(uint64_t size) override try { return output_->Finish(size); } catch (...) {
    return false;
  }

 private:
  std::shared_ptr<RandomAccessOutput> output_;
};

// A caller's buffer of fixed size. A write that would pass its end writes nothing and fails the
// archive; the archive's size goes to the caller only once it is complete.
class RoomSink final : public PositionedSink {
 public:
  RoomSink(std::span<std::byte> room, size_t& archiveSize)
      : room_(room), archiveSize_(archiveSize) {}
  bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
    if (offset > room_.size() || bytes.size() > room_.size() - offset) {
      ranOut_ = true;
      return false;
    }
    std::copy_n(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size(),
                room_.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  bool Finish(uint64_t size) override {
    archiveSize_ = static_cast<size_t>(size);
    return true;
  }
  // Why a write failed, when it was the room's end.
  std::string Refusal() const {
    return ranOut_ ? "the archive does not fit in its buffer of " + std::to_string(room_.size()) +
                         " bytes"
                   : std::string();
  }

 private:
  std::span<std::byte> room_;
  size_t& archiveSize_;
  bool ranOut_ = false;
};

// Where the jobs of an archive with no folder of its own keep their temporary files: beside this
// name in the system's folder for them.
std::filesystem::path ScratchTarget() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return (error ? std::filesystem::path(".") : folder) / "quorvex-stream.zip";
}

// Checks what every Create checks and makes the state; `start` opens its output (false: kNoFile,
// `refusal` says why).
template <typename Start>
Status StartWriter(std::unique_ptr<Writer::State>& target, Options options,
                   std::filesystem::path archive, Start start) {
  if (Status refused = library::Reentered(target); !refused) return refused;
  if (target && target->writer) return Status(Result::kBadState, "an archive is already open");
  if (options.level < 0 || options.level > kHighestLevel) {
    return Status(Result::kBadArguments, "level " + std::to_string(options.level) +
                                             " is outside 0.." + std::to_string(kHighestLevel));
  }
  if (const std::string problem = MethodProblem(options); !problem.empty()) {
    return Status(Result::kBadArguments, problem);
  }
  if (Status refused = CheckEncryption(options.encryption, options.password, options.aesVersion);
      !refused) {
    return refused;
  }
  auto state = std::make_unique<Writer::State>();
  state->target = std::move(archive);
  state->options = std::move(options);
  const unsigned jobs = state->options.jobs != 0
                            ? state->options.jobs
                            : std::max(1u, std::thread::hardware_concurrency());
  // With helpers, the thread adding a large entry only reads and writes while they compress.
  state->chunkHelpers = std::make_unique<WorkerBudget>(jobs > 1 ? jobs : 0);
  state->chunkSlots = std::make_unique<ChunkSlots>(ChunkSlotsFor(jobs > 1 ? jobs : 0));
  state->writer = std::make_unique<ArchiveWriter>();
  if (Status started = start(*state); !started) return started;
  target = std::move(state);
  return {};
}

}  // namespace

Status Writer::Create(const std::filesystem::path& archivePath, Options options) try {
  if (archivePath.empty()) return Status(Result::kBadArguments, "no archive path");
  std::filesystem::path archive = library::Resolve(options.baseDirectory, archivePath);
  return StartWriter(state_, std::move(options), std::move(archive), [](State& state) {
    if (CreateOutput(*state.writer, state.target,
                     platform::UnfinishedFile::Naming::kUnnamedWhereAble) != RESULT_OK) {
      return Status(Result::kNoFile, "cannot create \"" + library::Utf8Path(state.target) +
                                         "\": " + CreateFailureWords(state.target));
    }
    return Status();
  });
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::Create(std::vector<std::byte>& archive, Options options) try {
  return StartWriter(state_, std::move(options), {}, [&archive](State& state) {
    state.writer->output.CreateForMemory(
        [&archive](std::vector<uint8_t>& bytes) {
          try {
            std::vector<std::byte> made(bytes.size());
            std::copy_n(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size(),
                        made.begin());
            archive = std::move(made);
            return true;
          } catch (const std::bad_alloc&) {
            return false;
          }
        },
        ScratchTarget());
    return Status();
  });
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::Create(std::shared_ptr<OutputSink> sink, Options options) try {
  if (!sink) return Status(Result::kBadArguments, "no sink");
  return StartWriter(state_, std::move(options), {}, [&sink](State& state) {
    state.writer->output.CreateOnSink(std::make_shared<CallerByteSink>(std::move(sink)),
                                      ScratchTarget());
    return Status();
  });
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::Create(std::shared_ptr<RandomAccessOutput> output, Options options) try {
  if (!output) return Status(Result::kBadArguments, "no output");
  return StartWriter(state_, std::move(options), {}, [&output](State& state) {
    state.writer->output.CreateOnPositionedSink(
        std::make_shared<CallerPositionedSink>(std::move(output)), ScratchTarget());
    return Status();
  });
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::Create(std::span<std::byte> room, size_t& archiveSize, Options options) try {
  return StartWriter(state_, std::move(options), {}, [&](State& state) {
    auto sink = std::make_shared<RoomSink>(room, archiveSize);
    state.writeRefusal = [sink] { return sink->Refusal(); };
    state.writer->output.CreateOnPositionedSink(std::move(sink), ScratchTarget());
    return Status();
  });
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

// The adding calls work on the state alone once they started: a callback may move or destroy
// the writer, never the state under a running call.
Status Writer::AddFile(std::string_view name, const std::filesystem::path& source) try {
  if (Status unusable = Unusable(state_); !unusable) return unusable;
  const library::RunningCall call(*state_);
  return WriterAccess::AddFile(*state_, Source{std::string(name), source, false});
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::AddBytes(std::string_view name, std::span<const std::byte> bytes) try {
  if (Status unusable = Unusable(state_); !unusable) return unusable;
  State& state = *state_;
  const library::RunningCall call(state);
  if (state.cancelled) return Cancelled(state);
  if (state.jobCount == 0) state.jobBytesTotal = state.jobBytesDone + bytes.size();
  if (!ReportEntry(state, name, bytes.size())) return Cancelled(state);
  const EntryOptions options = WriterAccess::EntryOptionsFor(state, name, bytes.size());
  const auto data = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const ResultCode code = AddMemoryEntry(*state.writer, name, data, options);
  return WriterAccess::Finish(state, code, name);
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::AddSymlink(std::string_view name, std::string_view target) try {
  if (Status unusable = Unusable(state_); !unusable) return unusable;
  State& state = *state_;
  const library::RunningCall call(state);
  if (state.cancelled) return Cancelled(state);
  if (!ReportEntry(state, name, target.size())) return Cancelled(state);
  const EntryOptions options = WriterAccess::EntryOptionsFor(state, name, target.size());
  return WriterAccess::Finish(
      state, AddLinkEntry(*state.writer, name, target, std::nullopt, options), name);
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::AddDirectory(std::string_view name, const std::filesystem::path& source) try {
  if (Status unusable = Unusable(state_); !unusable) return unusable;
  const library::RunningCall call(*state_);
  return WriterAccess::AddDirectory(*state_, Source{std::string(name), source, true});
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::Add(const Source& source, std::string_view comment) try {
  if (Status unusable = Unusable(state_); !unusable) return unusable;
  State& state = *state_;
  const library::RunningCall call(state);
  if (comment.size() > kMaxCommentBytes) {
    return Status(Result::kBadArguments, "the comment is longer than 65,535 bytes");
  }
  state.entryComment = comment;
  const Status added = WriterAccess::AddOne(state, source);
  state.entryComment = {};
  return added;
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::SetComment(std::string_view comment) try {
  if (Status unusable = Unusable(state_); !unusable) return unusable;
  if (comment.size() > kMaxCommentBytes) {
    return Status(Result::kBadArguments, "the comment is longer than 65,535 bytes");
  }
  // Readers find the end record by its signature, searching back from the file's end: one in the
  // comment would be found first.
  if (comment.find(kEndRecordSignature) != std::string_view::npos) {
    return Status(Result::kBadArguments, "the comment holds an end record's signature (PK\\5\\6)");
  }
  state_->writer->comment = comment;
  return {};
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::AddTree(std::string_view name, const std::filesystem::path& source) try {
  if (Status unusable = Unusable(state_); !unusable) return unusable;
  // The call works on the state alone: a callback may move or destroy the Writer.
  State& state = *state_;
  const library::RunningCall call(state);
  const std::filesystem::path root = library::Resolve(state.options.baseDirectory, source);
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) {
    return Status(Result::kNoFile, "\"" + library::Utf8Path(root) + "\" is not a folder");
  }
  // The walk leaves out the archive and the writer's own temporary file, although that was made
  // before the walk. Problems that leave part of the tree unwalked fail the whole tree before any
  // of it is added; the kinds of files an archive does not hold are skipped.
  WalkOptions walkOptions;
  walkOptions.archive = state.target;
  walkOptions.followLinks = state.options.followLinks;
  std::optional<Status> refused;
  walkOptions.notice = [&](const WalkNotice& notice) {
    if (refused || (notice.problem != WalkProblem::kLinkLoop &&
                    notice.problem != WalkProblem::kUnreadableFolder &&
                    notice.problem != WalkProblem::kLinkToNothing)) {
      return;
    }
    std::string what = "cannot walk \"" + library::Utf8Path(root) + "\": ";
    if (!notice.name.empty()) what += "\"" + std::string(notice.name) + "\": ";
    refused = Status(Result::kNoFile, what + std::string(notice.why));
  };
  library::FolderWalk walk(std::move(walkOptions));
  walk.LeaveOutScratch(state.writer->output.TemporaryPath());
  walk.Add(std::string(name), root);
  std::vector<Source> items;
  uint64_t bytesTotal = 0;
  uint64_t size = 0;
  for (Source item; walk.Next(item, &size);) {
    items.push_back(std::move(item));
    bytesTotal += size;
  }
  if (refused) return *refused;

  state.jobIndex = 0;
  state.jobCount = items.size();
  state.jobBytesDone = 0;
  state.jobBytesTotal = bytesTotal;
  Status result;
  for (const Source& item : items) {
    result = WriterAccess::AddOne(state, item);
    if (!result) break;
    ++state.jobIndex;
  }
  state.jobIndex = state.jobCount = state.jobBytesDone = state.jobBytesTotal = 0;
  return result;
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::Close() try {
  if (!state_ || !state_->writer) return NotStarted();
  // Inside one of the writer's callbacks the job stops, and its call abandons the archive as it
  // returns.
  if (library::CloseLater(state_)) return Cancelled(*state_);
  if (state_->cancelled) {
    state_->Abandon();
    return Cancelled(*state_);
  }
  const ResultCode closed = CloseWriter(*state_->writer);
  state_->writer.reset();
  if (closed != RESULT_OK) {
    const std::string shown = state_->target.empty()
                                  ? std::string("the archive")
                                  : "archive \"" + library::Utf8Path(state_->target) + "\"";
    return WriterAccess::StatusOf(*state_, closed, shown);
  }
  return {};
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

Status Writer::SetEncryption(Encryption encryption, const Password& password) try {
  if (Status unusable = Unusable(state_); !unusable) return unusable;
  if (Status refused = CheckEncryption(encryption, password, state_->options.aesVersion);
      !refused) {
    return refused;
  }
  state_->options.encryption = encryption;
  state_->options.password = password;
  return {};
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

EntryOptions WriterAccess::EntryOptionsFor(Writer::State& state, std::string_view name,
                                           uint64_t size, std::mutex* progressMutex) {
  EntryOptions options;
  options.level = state.options.method == Method::kStore ? 0 : state.options.level;
  options.method = MethodNumber(state.options.method);
  options.methodLevel = state.options.methodLevel;
  if (state.options.encryption != Encryption::kNone) {
    const std::string_view password = state.options.password.View();
    EntryEncryption& encryption = options.encryption.emplace();
    encryption.aes = state.options.encryption != Encryption::kZipCrypto;
    encryption.aesStrength = state.options.encryption == Encryption::kAes128   ? 1
                             : state.options.encryption == Encryption::kAes192 ? 2
                                                                               : 3;
    encryption.aesVersion = static_cast<uint16_t>(state.options.aesVersion);
    encryption.password = {reinterpret_cast<const uint8_t*>(password.data()), password.size()};
  }
  options.records =
      EntryOptions::SourceRecords{state.options.unixModes, state.options.owners,
                                  state.options.accessTimes, state.options.normalisePermissions};
  options.storeWhenLarger = state.options.storeIncompressible;
  options.chunked = !state.options.singleStream;
  options.chunkHelpers = state.chunkHelpers.get();
  options.chunkSlots = state.chunkSlots.get();
  options.comment = state.entryComment;
  if (state.options.latestTime) {
    options.latestTime = std::chrono::floor<std::chrono::seconds>(*state.options.latestTime)
                             .time_since_epoch()
                             .count();
  }
  if (!state.options.progress) {
    // Nobody counts the bytes: a read only asks whether the job was cancelled.
    options.onRead = [&state](uint32_t) { return !state.cancelled; };
    return options;
  }
  options.onRead = [&state, name, size, progressMutex,
                    entryDone = uint64_t{0}](uint32_t count) mutable {
    entryDone += count;
    std::unique_lock<std::mutex> lock;
    if (progressMutex != nullptr) lock = std::unique_lock(*progressMutex);
    state.jobBytesDone += count;
    if (state.cancelled) return false;
    if (!library::ReportProgress(state, name, state.jobIndex, state.jobCount, entryDone,
                                 std::max(size, entryDone), state.jobBytesDone,
                                 std::max(state.jobBytesTotal, state.jobBytesDone))) {
      state.cancelled = true;
    }
    return !state.cancelled;
  };
  return options;
}

uint64_t WriterAccess::SizeOf(const Writer::State& state, const std::filesystem::path& path) {
  // Qualified because the plain name would find this member and not the free function above.
  return quorvex::SizeOf(Resolve(state, path));
}

std::filesystem::path WriterAccess::Resolve(const Writer::State& state,
                                            const std::filesystem::path& path) {
  return library::Resolve(state.options.baseDirectory, path);
}

Status WriterAccess::Failure(Writer::State& state, ResultCode code, const Source& source) {
  if (code == RESULT_NO_FILE) {
    // The core says only that the source would not open. Asked once more, here, the system gives
    // its reason ("Permission denied"); a source that opens now failed for another reason, which
    // the message then leaves unnamed rather than guessed.
    const std::filesystem::path path = Resolve(state, source.path);
    const std::string what =
        "entry \"" + source.name + "\": cannot open \"" + library::Utf8Path(path) + "\"";
    const bool opens = platform::File::OpenForReading(path).has_value();
    return Status(Result::kNoFile, opens ? what : platform::WithFailureReason(what));
  }
  return Finish(state, code, source.name);
}

Status WriterAccess::Finish(Writer::State& state, ResultCode code, std::string_view name) {
  if (state.cancelled) return Cancelled(state);
  if (code == RESULT_OK) {
    ++state.entries;
    return {};
  }
  return StatusOf(state, code, "entry \"" + std::string(name) + "\"");
}

Status WriterAccess::StatusOf(const Writer::State& state, ResultCode code, std::string_view what) {
  std::string words;
  if (code == RESULT_WRITE_FAILED && state.writeRefusal) words = state.writeRefusal();
  return StatusFrom(quorvex::Failure{code, std::move(words)}, what);
}

Status WriterAccess::AddFile(Writer::State& state, const Source& source) {
  if (state.cancelled) return Cancelled(state);
  const std::filesystem::path path = Resolve(state, source.path);
  const uint64_t size = quorvex::SizeOf(path);
  if (state.jobCount == 0) state.jobBytesTotal = state.jobBytesDone + size;
  if (!ReportEntry(state, source.name, size)) return Cancelled(state);
  const EntryOptions options = EntryOptionsFor(state, source.name, size);
  const ResultCode code = AddEntry(*state.writer, source.name, path, options);
  return code == RESULT_OK ? Finish(state, code, source.name) : Failure(state, code, source);
}

ResultCode WriterAccess::AddFolderTo(Writer::State& state, ArchiveWriter& writer,
                                     const Source& source) {
  // A folder that cannot be described (or none named) still gets its entry, made now.
  std::optional<platform::FileInformation> folder;
  if (!source.path.empty()) {
    folder = platform::GetPathInformation(Resolve(state, source.path), platform::FollowLinks::kYes);
  }
  return AddDirectoryEntry(writer, source.name, folder, EntryOptionsFor(state, source.name, 0));
}

Status WriterAccess::AddDirectory(Writer::State& state, const Source& source) {
  if (state.cancelled) return Cancelled(state);
  if (!ReportEntry(state, source.name, 0)) return Cancelled(state);
  return Finish(state, AddFolderTo(state, *state.writer, source), source.name);
}

Status WriterAccess::AddOne(Writer::State& state, const Source& source) {
  if (source.directory) return AddDirectory(state, source);
  if (!source.symlink) return AddFile(state, source);
  const Status added = AddSourceTo(state, *state.writer, source, nullptr);
  return added ? Finish(state, RESULT_OK, source.name) : added;
}

Status WriterAccess::AddSourceTo(Writer::State& state, ArchiveWriter& writer, const Source& source,
                                 std::mutex* progressMutex) {
  if (state.cancelled) return Cancelled(state);
  const auto report = [&](uint64_t size) {
    if (!state.options.progress) return !state.cancelled;
    std::unique_lock<std::mutex> lock;
    if (progressMutex != nullptr) lock = std::unique_lock(*progressMutex);
    return ReportEntry(state, source.name, size);
  };
  const std::filesystem::path path = Resolve(state, source.path);
  if (source.directory) {
    if (!report(0)) return Cancelled(state);
    const ResultCode code = AddFolderTo(state, writer, source);
    return code == RESULT_OK ? Status() : Finish(state, code, source.name);
  }
  if (source.symlink) {
    std::error_code error;
    const std::string target = library::Utf8Path(std::filesystem::read_symlink(path, error));
    if (error) {
      return Status(Result::kNoFile, "entry \"" + source.name + "\": cannot read the link \"" +
                                         library::Utf8Path(source.path) + "\"");
    }
    if (!report(target.size())) return Cancelled(state);
    EntryOptions options = EntryOptionsFor(state, source.name, target.size(), progressMutex);
    // The link's own times, owner and mode, as lstat tells them.
    const std::optional<platform::FileInformation> link =
        platform::GetPathInformation(path, platform::FollowLinks::kNo);
    const ResultCode code = AddLinkEntry(writer, source.name, target, link, options);
    return code == RESULT_OK ? Status() : Finish(state, code, source.name);
  }
  // The size only feeds progress reports; without a listener the file is not asked for it.
  const uint64_t size = state.options.progress ? quorvex::SizeOf(path) : 0;
  if (!report(size)) return Cancelled(state);
  const EntryOptions options = EntryOptionsFor(state, source.name, size, progressMutex);
  const ResultCode code = AddEntry(writer, source.name, path, options);
  return code == RESULT_OK ? Status() : Failure(state, code, source);
}

// Plans a job before its sources are added; EndJob must follow, or later single adds would be
// taken for part of it.
void WriterAccess::BeginJob(Writer::State& state, std::span<const Source> sources) {
  state.jobIndex = 0;
  state.jobCount = sources.size();
  state.jobBytesDone = 0;
  state.jobBytesTotal = 0;
  // The byte total only feeds progress reports: without a listener, no source is asked its size.
  if (!state.options.progress) return;
  for (const Source& source : sources) {
    if (source.symlink) {
      std::error_code error;
      // Counts the length of the link's text, which is the data AddSourceTo stores for it. An
      // unreadable link yields an empty path and adds 0; the add itself then reports the failure.
      state.jobBytesTotal +=
          library::Utf8Path(std::filesystem::read_symlink(Resolve(state, source.path), error))
              .size();
    } else if (!source.directory) {
      state.jobBytesTotal += SizeOf(state, source.path);
    }
  }
}

void WriterAccess::EndJob(Writer::State& state) {
  state.jobIndex = state.jobCount = state.jobBytesDone = state.jobBytesTotal = 0;
}

// Still answers after Close or a cancelled job, until a successful Create starts again from 0.
uint64_t Writer::EntryCount() const {
  return state_ ? state_->entries : 0;
}

}  // namespace quorvex
