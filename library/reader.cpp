// The public Reader: a facade over the internal ArchiveReader. Extraction to files goes through
// the internal ExtractEntry (its containment and file handling); reading into memory and testing
// go through the entry stream directly, so they never touch a file.
#include "quorvex/reader.h"

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "library/conversions.h"
#include "platform/file.h"
#include "platform/text.h"
#include "reader/archive_reader.h"
#include "reader/entry_stream.h"
#include "zipformat/records.h"

namespace quorvex {

using library::InternalPath;
using library::StatusFrom;

// Open builds this aside and hands it to the Reader only once the archive is open, so a null
// state_ means closed. The archive path is kept because ExtractAll opens the same file a second
// time.
struct Reader::State {
  std::unique_ptr<ArchiveReader> reader;
  std::filesystem::path archive;
  std::filesystem::path base;  // absolute
  Options options;
  // Read once in Open. Indexes are checked against it before they are narrowed to int32_t for the
  // internal calls.
  uint64_t entryCount = 0;
};

namespace {

// Entry data moves through a buffer of this size when read into memory or tested.
constexpr uint32_t kChunkSize = 65536;

Status NotOpen() {
  return Status(Result::kBadState, "no archive is open");
}

// Indexes count from zero, so the first entry is shown as "entry 0".
std::string EntryLabel(uint64_t index) {
  return "entry " + std::to_string(index);
}

std::string_view DescribeStatus(ReaderStatus status) {
  switch (status) {
    case STATUS_OK:
      return "ok";
    case STATUS_IO_ERROR:
      return "cannot read its data (the archive is truncated or unreadable)";
    case STATUS_INFLATE_STREAM_ERROR:
    case STATUS_INFLATE_DATA_ERROR:
      return "corrupt compressed data";
    case STATUS_INFLATE_MEMORY_ERROR:
    case STATUS_NO_MEMORY:
      return "out of memory";
    case STATUS_INFLATE_BUFFER_ERROR:
      return "compressed data ends early";
    case STATUS_BAD_CALL:
      return "no entry open";
    case STATUS_BAD_RECORD:
      return "bad local header or unsupported method";
    case STATUS_EXTRA_UNREADABLE:
      return "unreadable local extra field";
    case STATUS_CRC_MISMATCH:
      return "CRC-32 mismatch";
    case STATUS_CHECK_BYTE_MISMATCH:
      return "encrypted with a password";
  }
  return "unknown failure";
}

// `cursor`, when given, may say more about a refused record (an unsupported method, overlapping
// entries) than the status does.
Status FromStatus(ReaderStep step, ReaderStatus status, uint64_t index,
                  const DirectoryCursor* cursor = nullptr) {
  // The cursor's own detail is used only for STATUS_BAD_RECORD, so text left on the cursor is not
  // attached to some other failure.
  const std::string words =
      status == STATUS_BAD_RECORD && cursor != nullptr && !cursor->failureDetail.empty()
          ? cursor->failureDetail
          : std::string(DescribeStatus(status));
  // The public result depends on the step as well as the status, so callers must name the phase
  // that failed: kWalk for finding the record, kEntryData for opening, reading or closing its
  // data.
  return Status(library::PublicResult(ResultFromStatus(step, status)),
                EntryLabel(index) + ": " + words);
}

// The reader's own plain words for its last failure, when it left some.
Status FromReader(const ArchiveReader& reader, ResultCode code, const std::string& what) {
  if (reader.failureReason.empty()) return StatusFrom(code, what);
  return Status(library::PublicResult(code), what + ": " + reader.failureReason);
}

// Returns false when the callback asks to stop; without a callback the work goes on. The entry
// pair counts bytes within one entry and the last pair counts the whole job, so calls about a
// single entry pass the same numbers in both.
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

// Reads entry `index` through, handing every chunk to `sink`; checks the size and the CRC-32.
template <typename Sink>
Status StreamEntry(Reader::State& state, uint64_t index, Sink sink) {
  // ExtractToMemory and Test check only state_, so the reader and its directory must be checked
  // here.
  if (!state.reader || !state.reader->directory) return NotOpen();
  if (index >= state.entryCount) {
    return Status(Result::kBadArguments, EntryLabel(index) + ": no such entry");
  }
  // This cursor belongs to the reader and is shared with GetEntry. Seeking first makes the result
  // independent of where the last call left it, but two calls on one Reader must not overlap.
  DirectoryCursor& cursor = *state.reader->directory;
  const auto at = static_cast<int32_t>(index);
  if (const ReaderStatus status = SeekEntry(&cursor, at); status != STATUS_OK) {
    return FromStatus(ReaderStep::kWalk, status, index);
  }
  // The size the directory record declares. The sink gets it as the total, and the delivered count
  // must equal it at the end.
  const uint64_t size = cursor.current.uncompressedSize;
  // The stream is closed even when opening it fails. The close status is dropped there and on the
  // other error paths, so the first failure is the one reported.
  if (const ReaderStatus status = OpenEntryStream(&cursor); status != STATUS_OK) {
    CloseEntryStream(&cursor);
    return FromStatus(ReaderStep::kEntryData, status, index, &cursor);
  }
  auto buffer = std::make_unique<uint8_t[]>(kChunkSize);
  uint64_t delivered = 0;
  // Runs until the stream reports its end. With full chunks, an entry of 150,000 bytes brings
  // delivered to 65,536, then 131,072, then 150,000.
  for (;;) {
    const StreamRead read = ReadEntryStream(&cursor, buffer.get(), kChunkSize);
    if (read.status != STATUS_OK) {
      CloseEntryStream(&cursor);
      return FromStatus(ReaderStep::kEntryData, read.status, index);
    }
    delivered += read.count;
    // The count passed on already includes this chunk. An empty read does not reach the sink, so
    // an entry without data causes no call at all. A false return from the sink cancels.
    if (read.count > 0 && !sink(buffer.get(), read.count, delivered, size)) {
      CloseEntryStream(&cursor);
      return Status(Result::kCancelled, "cancelled");
    }
    // Tested after the sink has run, because the last bytes may arrive in the same read as the end
    // mark.
    if (read.end) break;
    // No bytes and no end would otherwise repeat forever.
    if (read.count == 0) {
      CloseEntryStream(&cursor);
      return Status(Result::kCodecFailed, EntryLabel(index) + ": data ends early");
    }
  }
  // Here the close status counts: a failure reported only at closing still fails the entry.
  if (const ReaderStatus status = CloseEntryStream(&cursor); status != STATUS_OK) {
    return FromStatus(ReaderStep::kEntryData, status, index);
  }
  // Too few and too many bytes both fail. The sink has seen the data by now, so a caller must not
  // use it until this function returns ok.
  if (delivered != size) {
    return Status(Result::kCodecFailed, EntryLabel(index) + ": size differs from the stored one");
  }
  return {};
}

// Whether something at `path` keeps the entry from being written; replacing asks nothing.
bool StandsInTheWay(const Options& options, const Entry& entry, const std::filesystem::path& path) {
  // An existing directory does not block a directory entry, so those pass under any overwrite
  // setting.
  if (entry.isDirectory || options.overwrite == Overwrite::kReplace) return false;
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present. If the path cannot be examined, the answer is false and extraction goes ahead.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

// These are defined here, where State is complete, because destroying or replacing state_ may have
// to delete one.
Reader::Reader() = default;
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

Status Reader::Open(const std::filesystem::path& archivePath, Options options) {
  // A second Open is refused until Close; the archive already open stays usable.
  if (state_ && state_->reader) return Status(Result::kBadState, "an archive is already open");
  auto state = std::make_unique<State>();
  // Made absolute now, so a later change of the current directory does not move relative targets.
  // This must read options before they are moved below.
  state->base = library::Resolve(
      {}, options.baseDirectory.empty() ? std::filesystem::path(".") : options.baseDirectory);
  // A relative archive path is taken from the base directory, not the current one: base "/data"
  // and "a.zip" give "/data/a.zip".
  state->archive = library::Resolve(state->base, archivePath);
  state->options = std::move(options);
  state->reader = CreateReader();
  const std::string shown = library::Utf8Path(state->archive);
  const ResultCode opened =
      OpenArchive(*state->reader, InternalPath(state->archive), InternalPath(state->base));
  // RESULT_NO_FILE is split in two by looking at the disk: a regular file at the path means the
  // end record was not found, anything else that the archive could not be opened.
  if (opened == RESULT_NO_FILE) {
    std::error_code error;
    const bool present = std::filesystem::is_regular_file(state->archive, error);
    return Status(Result::kNoFile,
                  "\"" + shown +
                      "\": " + (present ? "archive has no end record" : "cannot open the archive"));
  }
  if (opened != RESULT_OK) return FromReader(*state->reader, opened, "\"" + shown + "\"");
  // Index -1 asks about the archive as a whole, and the number of entries comes back in the index
  // field.
  EntryInfo count;
  GetEntryInfo(*state->reader, -1, count);
  state->entryCount = static_cast<uint64_t>(count.index);
  state_ = std::move(state);
  return {};
}

uint64_t Reader::EntryCount() const {
  return state_ && state_->reader ? state_->entryCount : 0;
}

// Combines two views of one entry: GetEntryInfo supplies the cleaned name, times and attributes,
// while the directory record supplies sizes, method, CRC and flags.
Status Reader::GetEntry(uint64_t index, Entry& entry) {
  if (!state_ || !state_->reader || !state_->reader->directory) return NotOpen();
  if (index >= state_->entryCount) {
    return Status(Result::kBadArguments, EntryLabel(index) + ": no such entry");
  }
  const auto at = static_cast<int32_t>(index);
  EntryInfo info;
  if (const ResultCode code = GetEntryInfo(*state_->reader, at, info); code != RESULT_OK) {
    return FromReader(*state_->reader, code, EntryLabel(index));
  }
  DirectoryCursor& cursor = *state_->reader->directory;
  // The cursor must stand on this entry before its raw record and stored name are read below.
  if (const ReaderStatus status = SeekEntry(&cursor, at); status != STATUS_OK) {
    return FromStatus(ReaderStep::kWalk, status, index, &cursor);
  }
  const CentralRecord& record = cursor.current;
  Entry described;
  described.index = index;
  // The name as stored, decoded according to the UTF-8 flag and the central extra field. It serves
  // for messages and progress; ExtractAll builds its paths from cleanedName instead.
  described.name = platform::Utf8FromUtf16(
      DecodeEntryName(cursor.storedName, (record.flags & zip::kFlagUtf8) != 0, cursor.centralExtra)
          .text);
  described.cleanedName = platform::Utf8FromUtf16(info.name);
  described.size = record.uncompressedSize;
  described.compressedSize = record.compressedSize;
  described.method = static_cast<uint16_t>(record.method);
  described.crc32 = record.crc;
  described.modified = library::TimePoint(info.modificationTime);
  described.accessed = library::TimePoint(info.accessTime);
  described.created = library::TimePoint(info.creationTime);
  described.attributes = info.attributes;
  // The Unix mode sits in the upper 16 bits: 0x81A40000 gives 0x81A4, which is octal 100644, a
  // regular file with rw-r--r--.
  described.unixMode = record.externalAttributes >> 16;
  described.encrypted = (record.flags & zip::kFlagEncrypted) != 0;
  // Either sign is enough: the directory attribute, or a stored name ending in a slash.
  described.isDirectory = (info.attributes & platform::kAttributeDirectory) != 0 ||
                          (!described.name.empty() && described.name.back() == '/');
  // Assigned only here, so a failed call leaves the caller's entry as it was.
  entry = std::move(described);
  return {};
}

Status Reader::Extract(uint64_t index, const std::filesystem::path& target) {
  if (!state_ || !state_->reader) return NotOpen();
  Entry entry;
  if (Status described = GetEntry(index, entry); !described) return described;
  const std::filesystem::path path = library::Resolve(state_->base, target);
  if (StandsInTheWay(state_->options, entry, path)) {
    // A skipped entry returns ok without any progress call, so the status alone does not tell it
    // from an extracted one.
    if (state_->options.overwrite == Overwrite::kSkip) return {};
    if (state_->options.overwrite == Overwrite::kFail) {
      return Status(Result::kExists,
                    EntryLabel(index) + ": \"" + library::Utf8Path(path) + "\" exists");
    }
  }
  // Asked before extraction starts, so cancelling here writes nothing.
  if (!Report(state_->options, entry.name, 0, 1, 0, entry.size, 0, entry.size)) {
    return Status(Result::kCancelled, "cancelled");
  }
  // A relative target goes to the internal reader as it stands: it joins it to the base
  // directory and refuses any ".." component, the containment the command relies on.
  const std::u16string internal = InternalPath(target.is_relative() ? target : path);
  const ResultCode code =
      ExtractEntry(*state_->reader, static_cast<int32_t>(index), internal.c_str());
  if (code != RESULT_OK) {
    return FromReader(*state_->reader, code, EntryLabel(index) + " (\"" + entry.name + "\")");
  }
  // Extraction has already succeeded at this point; cancelling now changes the status but does not
  // remove the file.
  if (!Report(state_->options, entry.name, 0, 1, entry.size, entry.size, entry.size, entry.size)) {
    return Status(Result::kCancelled, "cancelled");
  }
  return {};
}

Status Reader::ExtractToMemory(uint64_t index, std::vector<std::byte>& bytes) {
  if (!state_) return NotOpen();
  // Collected aside and moved out only on success, because size and checksum failures can appear
  // after data has been delivered. The caller's vector is replaced, not appended to.
  std::vector<std::byte> content;
  const Options& options = state_->options;
  Status result = StreamEntry(
      *state_, index, [&](const uint8_t* data, uint32_t count, uint64_t done, uint64_t size) {
        const auto* begin = reinterpret_cast<const std::byte*>(data);
        content.insert(content.end(), begin, begin + count);
        return Report(options, {}, 0, 1, done, size, done, size);
      });
  if (result) bytes = std::move(content);
  return result;
}

// Takes the same path as ExtractToMemory with a sink that discards the data, so it finds the same
// failures while holding one chunk at a time.
Status Reader::Test(uint64_t index) {
  if (!state_) return NotOpen();
  const Options& options = state_->options;
  return StreamEntry(*state_, index, [&](const uint8_t*, uint32_t, uint64_t done, uint64_t size) {
    return Report(options, {}, 0, 1, done, size, done, size);
  });
}

Status Reader::ExtractAll(const std::filesystem::path& directory) {
  if (!state_ || !state_->reader) return NotOpen();
  const std::filesystem::path root =
      directory.empty() ? state_->base : library::Resolve(state_->base, directory);
  // A reader of its own whose base directory is `root`: the internal reader keeps every cleaned
  // name below its base, which is the containment the command relies on.
  std::unique_ptr<ArchiveReader> below = CreateReader();
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (const ResultCode opened =
          OpenArchive(*below, InternalPath(state_->archive), InternalPath(root));
      opened != RESULT_OK) {
    return StatusFrom(opened, "\"" + library::Utf8Path(state_->archive) + "\"");
  }
  // A first pass describes the entries through the main reader, so the total is known before the
  // first progress call. Failures are kept in described and dealt with at their turn in the second
  // pass.
  uint64_t total = 0;
  std::vector<Entry> entries(state_->entryCount);
  std::vector<Status> described(state_->entryCount);
  for (uint64_t i = 0; i < state_->entryCount; ++i) {
    described[i] = GetEntry(i, entries[i]);
    // GetEntry fills its output only on success, so a failed entry adds just the size of a default
    // Entry.
    total += entries[i].size;
  }
  Status first;
  uint64_t done = 0;
  for (uint64_t i = 0; i < state_->entryCount; ++i) {
    const Entry& entry = entries[i];
    if (!Report(state_->options, entry.name, i, state_->entryCount, 0, entry.size, done, total)) {
      return Status(Result::kCancelled, "cancelled");
    }
    Status status = described[i];
    if (status) {
      // Going through u8string makes the path read the name as UTF-8 instead of the platform's
      // narrow encoding. This target serves the overwrite check and its message; extraction gets
      // the relative name.
      const std::filesystem::path target =
          root /
          std::filesystem::path(std::u8string(entry.cleanedName.begin(), entry.cleanedName.end()));
      bool extract = true;
      if (StandsInTheWay(state_->options, entry, target)) {
        if (state_->options.overwrite == Overwrite::kSkip) extract = false;
        if (state_->options.overwrite == Overwrite::kFail) {
          extract = false;
          status = Status(Result::kExists,
                          EntryLabel(i) + ": \"" + library::Utf8Path(target) + "\" exists");
        }
      }
      if (extract) {
        const std::u16string name = platform::Utf16FromUtf8(entry.cleanedName);
        // The index means the same entry in both readers, since both opened the same archive.
        const ResultCode code = ExtractEntry(*below, static_cast<int32_t>(i), name.c_str());
        if (code != RESULT_OK) {
          status = FromReader(*below, code, EntryLabel(i) + " (\"" + entry.name + "\")");
        }
      }
    }
    // One bad entry does not stop the rest; the first failure is what the caller gets.
    if (!status && first) first = status;
    // Counted for skipped and failed entries too, so progress still reaches the total: sizes 100
    // and 50 end at 150 even if the second was skipped.
    done += entry.size;
    if (!Report(state_->options, entry.name, i, state_->entryCount, entry.size, entry.size, done,
                total)) {
      return Status(Result::kCancelled, "cancelled");
    }
  }
  CloseReader(*below);
  return first;
}

void Reader::Close() {
  // The internal reader is closed while State still owns it. After the reset, Open is accepted
  // again, and a repeated Close has nothing to do.
  if (state_ && state_->reader) CloseReader(*state_->reader);
  state_.reset();
}

}  // namespace quorvex
