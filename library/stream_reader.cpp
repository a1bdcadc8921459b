// The public StreamReader over the core's ForwardReader.
#include "quorvex/stream_reader.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "library/conversions.h"
#include "library/entry_reading.h"
#include "reader/archive_reader.h"
#include "reader/forward_reader.h"

namespace quorvex {
namespace {

// The caller's input as the core's source; an input that throws fails the read.
class CallerForwardSource final : public ForwardSource {
 public:
  explicit CallerForwardSource(std::shared_ptr<ForwardInput> input) : input_(std::move(input)) {}
  // The function-level try turns anything the input throws into nullopt, which is also how the
  // input itself reports a failed read, so no exception unwinds through the core reader.
  std::optional<size_t> Read(std::span<uint8_t> into) override try {
    const std::optional<size_t> read =
        input_->Read({reinterpret_cast<std::byte*>(into.data()), into.size()});
    // A count larger than the buffer would have the core take bytes that were never written; with
    // a 4096-byte span, a claimed 5000 is treated as a failed read.
    if (read && *read > into.size()) return std::nullopt;
    return read;
  } catch (...) {
    return std::nullopt;
  }

 private:
  std::shared_ptr<ForwardInput> input_;
};

}  // namespace

struct StreamReader::State {
  explicit State(std::shared_ptr<ForwardInput> input) : source(std::move(input)), reader(source) {}
  // Must stay declared before `reader`, which is constructed from it: members are built in
  // declaration order and destroyed in reverse.
  CallerForwardSource source;
  ForwardReader reader;
  Options options;
  std::filesystem::path base;  // absolute
  // Writes entries with the checks of every extraction; it opens no archive.
  std::unique_ptr<ArchiveReader> extractor = CreateReader();
  // The entry Next last reached. ReadContent and Extract work on it, so both depend on a preceding
  // Next.
  EntryDetails current;
  bool broken = false;  // a failure left the stream at an unknown place
  // The directories extracted, waiting for their times (and whatever else the rules restore)
  // until FinishDirectories; the links made so far, against which later links are judged.
  struct Directory {
    std::filesystem::path path;
    EntryDetails details;
  };
  std::vector<Directory> directories;
  std::shared_ptr<LinkEntries> links = std::make_shared<LinkEntries>();
};

// Defaulted here, where State is complete. A moved-from reader has no state, and its calls then
// answer as if no stream were open.
StreamReader::StreamReader() = default;
StreamReader::~StreamReader() = default;
StreamReader::StreamReader(StreamReader&&) noexcept = default;
StreamReader& StreamReader::operator=(StreamReader&&) noexcept = default;

// One stream per object: once state_ is set, a second Open is refused and the first stream is left
// untouched.
Status StreamReader::Open(std::shared_ptr<ForwardInput> input, Options options) try {
  if (state_) return Status(Result::kBadState, "a stream is already open");
  if (!input) return Status(Result::kBadArguments, "no input");
  state_ = std::make_unique<State>(std::move(input));
  state_->base = library::Resolve(
      {}, options.baseDirectory.empty() ? std::filesystem::path(".") : options.baseDirectory);
  // Moved only after the base folder was resolved from it; from here on the options are read from
  // the state.
  state_->options = std::move(options);
  state_->extractor->rules = library::RulesFrom(state_->options);
  // Set after the rules are assigned, which would otherwise overwrite it. The extractor shares
  // this map, so links that Extract adds later count for the entries after them.
  state_->extractor->rules.links = state_->links;
  return {};
} catch (...) {
  return Status(Result::kCodecFailed, "out of memory");
}

Status StreamReader::Next(Entry& entry, bool& more) try {
  more = false;
  if (!state_) return Status(Result::kBadState, "no stream is open");
  if (state_->broken) return Status(Result::kBadState, "the stream cannot be followed further");
  const ResultCode code = state_->reader.Next(state_->current, more);
  if (code != RESULT_OK) {
    // A bad-state answer means the call came at the wrong moment and the stream can still be
    // followed; any other failure ends the walk for good.
    state_->broken = code != RESULT_BAD_STATE;
    return library::StatusFrom(state_->reader.failure(), "the stream");
  }
  if (more) entry = library::PublicEntry(state_->current);
  return {};
} catch (...) {
  return Status(Result::kCodecFailed, "out of memory");
}

Status StreamReader::ReadContent(const std::function<bool(std::span<const std::byte>)>& sink,
                                 Entry* entry) try {
  if (!state_) return Status(Result::kBadState, "no stream is open");
  if (state_->broken) return Status(Result::kBadState, "the stream cannot be followed further");
  // Tells a stop asked for by the sink from a failure of the stream, since ReadData returns an
  // error code for both.
  bool refused = false;
  ForwardReader::Sink pieces;
  if (sink) {
    pieces = [&](std::span<const uint8_t> piece) {
      try {
        refused = !sink({reinterpret_cast<const std::byte*>(piece.data()), piece.size()});
      } catch (...) {
        // A sink that throws counts as one that refused, so the caller gets kCancelled.
        refused = true;
      }
      return !refused;
    };
  }
  const ResultCode code = state_->reader.ReadData(state_->current, pieces);
  if (code != RESULT_OK) {
    state_->broken = code != RESULT_BAD_STATE && !state_->reader.CanGoOn();
    if (refused) return Status(Result::kCancelled, "the content was refused");
    return library::StatusFrom(state_->reader.failure(), "the stream");
  }
  // Taken after the read, so it includes whatever ReadData put into `current`; on failure the
  // caller's entry is left as it was.
  if (entry != nullptr) *entry = library::PublicEntry(state_->current);
  return {};
} catch (...) {
  return Status(Result::kCodecFailed, "out of memory");
}

Status StreamReader::Extract(const std::filesystem::path& target) try {
  if (!state_) return Status(Result::kBadState, "no stream is open");
  State& state = *state_;
  if (state.broken) return Status(Result::kBadState, "the stream cannot be followed further");
  bool readFailed = false;
  // Lets the extraction pull the content when it is ready for it. `readFailed` records that the
  // stream failed, not the writing, which decides below whether data is left to skip and which
  // failure is reported.
  const PushedContent content = [&](const EntrySink& write, Failure& failure) {
    const ResultCode code = state.reader.ReadData(state.current, write);
    readFailed = code != RESULT_OK;
    if (readFailed) failure = state.reader.failure();
    return code;
  };
  // A folder's entry, or one refused before its content was read, still has its data ahead.
  std::string linkTarget;
  const ResultCode code =
      ExtractPushedEntry(*state.extractor, state.current, state.base, target, content, &linkTarget);
  if (code == RESULT_OK && state.current.IsDirectory()) {
    // Only recorded here: entries extracted later may still write into this folder, which would
    // change its times.
    state.directories.push_back({target, state.current});
  }
  if (code == RESULT_OK && !linkTarget.empty()) {
    (*state.links)[LandingKey(state.current.name)] = std::move(linkTarget);
  }
  // The rest of the entry must be consumed before Next can find the following one. After a failed
  // read there is no point in trying again.
  if (!readFailed && state.reader.InEntry()) {
    if (const ResultCode skipped = state.reader.ReadData(state.current, {}); skipped != RESULT_OK) {
      // An entry passed over (its content cannot be read here) leaves the walk in place, and the
      // extraction's own refusal, when there is one, says more.
      state.broken = !state.reader.CanGoOn();
      // With the extraction successful, a failed skip is the only error to report; with both
      // failed, the extraction's is kept unless the stream is lost.
      if (state.broken || code == RESULT_OK) {
        return library::StatusFrom(state.reader.failure(), "the stream");
      }
    }
  }
  if (code == RESULT_OK) return {};
  state.broken = readFailed && !state.reader.CanGoOn();
  // A failure of the content names its entry already.
  const std::string what = readFailed ? std::string("the stream")
                                      : "entry " + std::to_string(state.current.index) + " (\"" +
                                            state.current.storedName + "\")";
  return library::StatusFrom(state.extractor->failure, what);
} catch (...) {
  return Status(Result::kCodecFailed, "out of memory");
}

Status StreamReader::FinishDirectories() try {
  // A broken stream is no obstacle here: folders already extracted can still be finished.
  if (!state_) return Status(Result::kBadState, "no stream is open");
  State& state = *state_;
  std::vector<State::Directory> directories;
  // Emptied up front, so a second call finds nothing to do and a folder that failed is not
  // retried.
  directories.swap(state.directories);
  const auto depth = [](const State::Directory& d) {
    return std::distance(d.path.begin(), d.path.end());
  };
  // Deepest first, as restoring a parent's permissions could bar the way to its children: "a",
  // "a/b/c", "a/b" are finished as "a/b/c", "a/b", "a". Being stable, the sort keeps extraction
  // order at equal depth, so of two entries for one folder the later has the last word.
  std::stable_sort(directories.begin(), directories.end(),
                   [&](const auto& a, const auto& b) { return depth(a) > depth(b); });
  Status first;
  for (const State::Directory& directory : directories) {
    // FinishDirectory has to stand before the test of `first`: the other way round, one failure
    // would leave the remaining folders unfinished. Only the first failure is returned.
    if (FinishDirectory(*state.extractor, state.base, directory.path, directory.details) !=
            RESULT_OK &&
        first) {
      first = library::StatusFrom(state.extractor->failure,
                                  "entry " + std::to_string(directory.details.index) + " (\"" +
                                      directory.details.storedName + "\")");
    }
  }
  return first;
} catch (...) {
  return Status(Result::kCodecFailed, "out of memory");
}

// False also covers no open stream, a broken one and an exception, so it does not by itself mean
// that differences were found.
bool StreamReader::CheckDirectory(std::vector<std::string>& differences) try {
  if (!state_ || state_->broken) return false;
  return state_->reader.CheckDirectory(differences);
} catch (...) {
  return false;
}

}  // namespace quorvex
