// The public Writer: a facade over the internal ArchiveWriter. It owns the temporary file the
// archive is written to and renames it over the target only when Close completes.
#include "quorvex/writer.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "library/conversions.h"
#include "library/folder_walk.h"
#include "library/writer_state.h"
#include "platform/file.h"
#include "writer/archive_writer.h"

namespace quorvex {

using library::StatusFrom;

void Writer::State::Abandon() {
  writer.reset();  // a writer released without its close leaves the target as it was
}

namespace {

constexpr int kHighestLevel = 8;

// The Unix mode word of a stored symbolic link: its type bits and rwx for everyone.
constexpr uint32_t kUnixSymbolicLink = 0120000;
constexpr uint32_t kUnixAllPermissions = 0777;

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
    return Status(Result::kBadArguments,
                  "level " + std::to_string(options.level) + " is outside 0..8");
  }
  auto state = std::make_unique<Writer::State>();
  state->target = std::move(archive);
  state->options = std::move(options);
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
    if (CreateOutput(*state.writer, state.target) != RESULT_OK) {
      return Status(Result::kNoFile, "cannot create \"" + library::Utf8Path(state.target) +
                                         "\" (a folder, a read-only file, or no room beside it)");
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
  EntryOptions options = WriterAccess::EntryOptionsFor(state, name, target.size());
  options.level = 0;  // a link's text is short: stored, as other tools store it
  options.unixMode = kUnixSymbolicLink | kUnixAllPermissions;
  const auto data = std::span(reinterpret_cast<const uint8_t*>(target.data()), target.size());
  return WriterAccess::Finish(state, AddMemoryEntry(*state.writer, name, data, options), name);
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
  std::optional<Status> refused;
  walkOptions.notice = [&](const WalkNotice& notice) {
    if (refused || (notice.problem != WalkProblem::kLinkLoop &&
                    notice.problem != WalkProblem::kUnreadableFolder)) {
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
    result = item.directory ? WriterAccess::AddDirectory(state, item)
                            : WriterAccess::AddFile(state, item);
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
    return StatusFrom(closed, shown);
  }
  return {};
} catch (...) {
  return library::CaughtStatus(kNoMemory);
}

EntryOptions WriterAccess::EntryOptionsFor(Writer::State& state, std::string_view name,
                                           uint64_t size, std::mutex* progressMutex) {
  EntryOptions options;
  options.level = state.options.level;
  options.records = EntryOptions::SourceRecords{state.options.unixModes, state.options.owners,
                                                state.options.accessTimes};
  options.storeWhenLarger = state.options.storeIncompressible;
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
  return quorvex::SizeOf(Resolve(state, path));
}

std::filesystem::path WriterAccess::Resolve(const Writer::State& state,
                                            const std::filesystem::path& path) {
  return library::Resolve(state.options.baseDirectory, path);
}

Status WriterAccess::Failure(Writer::State& state, ResultCode code, const Source& source) {
  if (code == RESULT_NO_FILE) {
    return Status(Result::kNoFile, "entry \"" + source.name + "\": cannot open \"" +
                                       library::Utf8Path(Resolve(state, source.path)) + "\"");
  }
  return Finish(state, code, source.name);
}

Status WriterAccess::Finish(Writer::State& state, ResultCode code, std::string_view name) {
  if (state.cancelled) return Cancelled(state);
  if (code == RESULT_OK) {
    ++state.entries;
    return {};
  }
  return StatusFrom(code, "entry \"" + std::string(name) + "\"");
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
    options.level = 0;  // a link's text is short: stored, as other tools store it
    options.unixMode = kUnixSymbolicLink | kUnixAllPermissions;
    const auto data = std::span(reinterpret_cast<const uint8_t*>(target.data()), target.size());
    const ResultCode code = AddMemoryEntry(writer, source.name, data, options);
    return code == RESULT_OK ? Status() : Finish(state, code, source.name);
  }
  // The size only feeds progress reports; without a listener the file is not asked for it.
  const uint64_t size = state.options.progress ? quorvex::SizeOf(path) : 0;
  if (!report(size)) return Cancelled(state);
  const EntryOptions options = EntryOptionsFor(state, source.name, size, progressMutex);
  const ResultCode code = AddEntry(writer, source.name, path, options);
  return code == RESULT_OK ? Status() : Failure(state, code, source);
}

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

uint64_t Writer::EntryCount() const {
  return state_ ? state_->entries : 0;
}

}  // namespace quorvex
