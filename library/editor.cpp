// The public Editor: a plan of the new archive's entries, each either a raw copy of an entry of
// an open archive (the one being changed, or one merged in) or a new source, carried out by
// Commit through a Writer whose archive replaces the old one only when complete.
#include "quorvex/editor.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/conversions.h"
#include "library/raw_copy.h"
#include "library/reader_state.h"
#include "library/writer_state.h"
#include "platform/file.h"
#include "quorvex/tree_walk.h"
#include "reader/entry_info.h"
#include "reader/raw_entry.h"
#include "zipformat/records.h"

namespace quorvex {

namespace {

constexpr size_t kLongestName = 0xFFFF;  // what a header's 16-bit length field holds
constexpr int kHighestLevel = 8;
// Untouched entries described and copied at a time: their headers are held in memory meanwhile.
constexpr size_t kCopiesAtOnce = 4096;
// What a read of a local header takes in: the header, its name and extra field, as a rule.
constexpr uint32_t kLocalHeaderReadAhead = 4096;

Status NotOpen() {
  return Status(Result::kBadState, "no archive is open for changing");
}

Status NoEntry(std::string_view name) {
  return Status(Result::kBadArguments, "no entry is named \"" + std::string(name) + "\"");
}

Status CheckName(std::string_view name) {
  if (name.empty()) return Status(Result::kBadArguments, "the entry name is empty");
  if (name.size() > kLongestName) {
    return Status(Result::kBadArguments, "the entry name is longer than 65,535 bytes");
  }
  return {};
}

// A directory entry's name ends in '/', as the writer stores it.
std::string StoredName(const Source& source) {
  if (source.directory && !source.name.empty() && source.name.back() != '/') {
    return source.name + "/";
  }
  return source.name;
}

}  // namespace

struct Editor::State {
  // One entry of the new archive.
  struct Item {
    std::string name;
    bool removed = false;
    // A raw copy of entry `index` of `archives[archive]`; -1: none. With a new source or bytes
    // as well, the entry they replace, which stays when the source cannot be added.
    int archive = -1;
    uint64_t index = 0;
    bool renamed = false;  // the copy takes `name`
    std::optional<std::string> comment;
    std::optional<Source> source;
    std::optional<std::vector<std::byte>> bytes;

    bool IsNew() const { return source.has_value() || bytes.has_value(); }
  };

  std::filesystem::path openedPath;  // as given to Open, which the writer resolves the same way
  std::filesystem::path target;
  Options options;
  bool existed = false;
  // The archives whose entries are copied: the one being changed first (when it existed), then
  // those merged in. Open until Commit has copied from them.
  std::vector<std::unique_ptr<Reader>> archives;
  std::vector<Item> items;
  std::unordered_map<std::string, std::vector<size_t>> byName;  // items not removed, in order
  uint64_t live = 0;
  std::optional<std::string> comment;  // none: the old archive's comment stays

  static ArchiveReader& Core(Reader& reader) { return *reader.state_->reader; }
  static Reader::State& ReaderState(Reader& reader) { return *reader.state_; }
  static Writer::State& WriterState(Writer& writer) { return *writer.state_; }

  // Opens `path` as one more archive to copy from, and lists its entries' names (from the
  // central directory alone: nothing of the entries is read before they are copied).
  Status OpenArchive(const std::filesystem::path& path, std::vector<std::string>& names) {
    auto reader = std::make_unique<Reader>();
    if (Status opened = reader->Open(path); !opened) return opened;
    ArchiveReader& core = Core(*reader);
    // The copies read each entry's local header alone, the data moving file to file: a refill of
    // the whole buffer per header would read most of the archive through this process.
    if (platform::File* file = EntryFile(core)) file->LimitReadAhead(kLocalHeaderReadAhead);
    const uint64_t count = quorvex::EntryCount(core);
    names.clear();
    names.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      if (LocateEntry(core, i) != RESULT_OK) {
        return library::StatusFrom(
            core.failure, "entry " + std::to_string(i) + " of \"" + library::Utf8Path(path) + "\"");
      }
      const DirectoryCursor& cursor = *core.directory;
      names.push_back(DecodeEntryName(cursor.storedName,
                                      (cursor.current.flags & zip::kFlagUtf8) != 0,
                                      cursor.centralExtra)
                          .text);
    }
    archives.push_back(std::move(reader));
    return {};
  }

  void Append(Item item) {
    byName[item.name].push_back(items.size());
    items.push_back(std::move(item));
    ++live;
  }

  const std::vector<size_t>* Find(std::string_view name) const {
    const auto found = byName.find(std::string(name));
    return found == byName.end() ? nullptr : &found->second;
  }

  // Puts `replacement` (a new source, or a copy from a merged archive) in place of the first item
  // of its name and removes the others; appends it when there is none. True when it replaced.
  bool Put(Item replacement) {
    const auto found = byName.find(replacement.name);
    if (found == byName.end()) {
      Append(std::move(replacement));
      return false;
    }
    std::vector<size_t>& same = found->second;
    Item& first = items[same.front()];
    if (replacement.IsNew()) {
      // The entry replaced stays the fallback of a source that cannot be added.
      replacement.archive = first.archive;
      replacement.index = first.index;
      replacement.renamed = first.renamed;
    }
    first = std::move(replacement);
    for (size_t i = 1; i < same.size(); ++i) {
      items[same[i]].removed = true;
      --live;
    }
    same.resize(1);
    return true;
  }

  // Adds what a batch of new sources gave to the writer: the comments of those added; for a
  // failed one, the entry it was to replace. With `failures`, failed sources are listed there;
  // without, the first failure is returned.
  Status FinishBatch(Writer& writer, const std::vector<size_t>& batch,
                     const std::vector<Status>& statuses, size_t firstEntry,
                     std::vector<Status>* failures) {
    Writer::State& out = WriterState(writer);
    size_t entry = firstEntry;
    for (size_t k = 0; k < statuses.size(); ++k) {
      const Item& item = items[batch[k]];
      if (statuses[k]) {
        if (item.comment) out.writer->entries[entry].comment = *item.comment;
        ++entry;
        continue;
      }
      if (statuses[k].result() == Result::kCancelled || failures == nullptr) return statuses[k];
      failures->push_back(statuses[k]);
    }
    // The entries that failed sources were to replace, after the batch's own.
    for (size_t k = 0; k < statuses.size(); ++k) {
      const Item& item = items[batch[k]];
      if (statuses[k] || item.archive < 0) continue;
      if (Status kept = CopyItem(writer, item); !kept) return kept;
    }
    return {};
  }

  static CopyChanges ChangesOf(const Item& item) {
    CopyChanges changes;
    if (item.renamed) changes.name = item.name;
    changes.comment = item.comment;
    return changes;
  }

  // The raw copy of a planned entry, with its new name and comment.
  Status CopyItem(Writer& writer, const Item& item) {
    return library::CopyRawEntry(WriterState(writer), ReaderState(*archives[item.archive]),
                                 item.index, ChangesOf(item));
  }

  Status Build(Writer& writer, unsigned jobs, std::vector<Status>* failures) {
    Writer::State& out = WriterState(writer);
    out.packAddedEntries = false;  // FinishBatch sets the comments of the entries a batch added
    if (existed) {
      if (Status front = library::CopyBytesInFront(out, ReaderState(*archives.front())); !front) {
        return front;
      }
    }
    std::vector<Source> sources;
    std::vector<size_t> batch;
    const auto addBatch = [&]() -> Status {
      if (batch.empty()) return {};
      const size_t firstEntry = out.writer->entries.size();
      const std::vector<Status> statuses = writer.AddAll(sources, jobs);
      Status finished = FinishBatch(writer, batch, statuses, firstEntry, failures);
      sources.clear();
      batch.clear();
      return finished;
    };
    // Untouched entries of one archive in a row are copied together, a bounded number at a time.
    std::vector<uint64_t> copies;
    std::vector<CopyChanges> copyChanges;
    int copiesFrom = -1;
    const auto copyRun = [&]() -> Status {
      if (copies.empty()) return {};
      Status copied =
          library::CopyRawEntries(out, ReaderState(*archives[copiesFrom]), copies, copyChanges);
      copies.clear();
      copyChanges.clear();
      return copied;
    };
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (item.removed) continue;
      if (!item.IsNew()) {
        if (Status added = addBatch(); !added) return added;
        if (item.archive != copiesFrom || copies.size() == kCopiesAtOnce) {
          if (Status copied = copyRun(); !copied) return copied;
          copiesFrom = item.archive;
        }
        copies.push_back(item.index);
        copyChanges.push_back(ChangesOf(item));
        continue;
      }
      if (Status copied = copyRun(); !copied) return copied;
      if (item.source) {
        sources.push_back(*item.source);
        batch.push_back(i);
        continue;
      }
      if (Status added = addBatch(); !added) return added;
      if (item.bytes) {
        Status added = writer.AddBytes(item.name, *item.bytes);
        if (added && item.comment) out.writer->entries.back().comment = *item.comment;
        if (!added) {
          if (failures == nullptr || added.result() == Result::kCancelled) return added;
          failures->push_back(added);
          if (item.archive >= 0) added = CopyItem(writer, item);
          if (!added) return added;
        }
        continue;
      }
    }
    if (Status copied = copyRun(); !copied) return copied;
    if (Status added = addBatch(); !added) return added;
    if (comment) {
      out.writer->comment = *comment;
    } else if (existed) {
      std::vector<uint8_t> old;
      if (!ReadArchiveComment(Core(*archives.front()), old)) {
        return Status(Result::kNoFile,
                      "the comment of \"" + library::Utf8Path(target) + "\" cannot be read");
      }
      out.writer->comment.assign(old.begin(), old.end());
    }
    return {};
  }
};

Editor::Editor() = default;
Editor::~Editor() = default;
Editor::Editor(Editor&&) noexcept = default;
Editor& Editor::operator=(Editor&&) noexcept = default;

Status Editor::Open(const std::filesystem::path& archivePath, Options options) try {
  if (state_) return Status(Result::kBadState, "an archive is already open for changing");
  if (options.level < 0 || options.level > kHighestLevel) {
    return Status(Result::kBadArguments,
                  "level " + std::to_string(options.level) + " is outside 0..8");
  }
  if (archivePath.empty()) return Status(Result::kBadArguments, "no archive path");
  auto state = std::make_unique<State>();
  state->openedPath = archivePath;
  state->target = library::Resolve(options.baseDirectory, archivePath);
  state->options = std::move(options);
  if (platform::GetPathKind(state->target) != platform::PathKind::kNothing) {
    std::vector<std::string> names;
    if (Status opened = state->OpenArchive(state->target, names); !opened) return opened;
    state->existed = true;
    for (uint64_t i = 0; i < names.size(); ++i) {
      State::Item item;
      item.name = std::move(names[i]);
      item.archive = 0;
      item.index = i;
      state->Append(std::move(item));
    }
  }
  state_ = std::move(state);
  return {};
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

bool Editor::IsOpen() const {
  return state_ != nullptr;
}

bool Editor::Existed() const {
  return state_ && state_->existed;
}

uint64_t Editor::EntryCount() const {
  return state_ ? state_->live : 0;
}

std::vector<std::string> Editor::Names() const {
  std::vector<std::string> names;
  if (!state_) return names;
  names.reserve(state_->live);
  for (const State::Item& item : state_->items) {
    if (!item.removed) names.push_back(item.name);
  }
  return names;
}

bool Editor::Contains(std::string_view name) const {
  return state_ && state_->Find(name) != nullptr;
}

Status Editor::GetEntry(std::string_view name, Entry& entry) try {
  if (!state_) return NotOpen();
  const std::vector<size_t>* same = state_->Find(name);
  if (same == nullptr) return NoEntry(name);
  const State::Item& item = state_->items[same->front()];
  if (item.IsNew()) {
    return Status(Result::kBadArguments,
                  "entry \"" + std::string(name) + "\" was added since the archive was opened");
  }
  return state_->archives[item.archive]->GetEntry(item.index, entry);
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

Status Editor::Remove(std::string_view name) try {
  if (!state_) return NotOpen();
  const auto found = state_->byName.find(std::string(name));
  if (found == state_->byName.end()) return NoEntry(name);
  for (const size_t i : found->second) {
    state_->items[i].removed = true;
    --state_->live;
  }
  state_->byName.erase(found);
  return {};
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

Status Editor::Rename(std::string_view from, std::string_view to) try {
  if (!state_) return NotOpen();
  if (Status checked = CheckName(to); !checked) return checked;
  const auto found = state_->byName.find(std::string(from));
  if (found == state_->byName.end()) return NoEntry(from);
  if (from == to) return {};
  if (state_->Find(to) != nullptr) {
    return Status(Result::kExists, "an entry is named \"" + std::string(to) + "\" already");
  }
  std::vector<size_t> same = std::move(found->second);
  state_->byName.erase(found);
  for (const size_t i : same) {
    State::Item& item = state_->items[i];
    item.name = std::string(to);
    item.renamed = true;
    if (item.source) item.source->name = item.name;
  }
  state_->byName.emplace(std::string(to), std::move(same));
  return {};
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

Status Editor::SetEntryComment(std::string_view name, std::string_view text) try {
  if (!state_) return NotOpen();
  if (text.size() > kLongestName) {
    return Status(Result::kBadArguments, "the comment is longer than 65,535 bytes");
  }
  const std::vector<size_t>* same = state_->Find(name);
  if (same == nullptr) return NoEntry(name);
  for (const size_t i : *same)
    state_->items[i].comment = std::string(text);
  return {};
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

Status Editor::SetComment(std::string_view text) try {
  if (!state_) return NotOpen();
  if (text.size() > kLongestName) {
    return Status(Result::kBadArguments, "the comment is longer than 65,535 bytes");
  }
  state_->comment = std::string(text);
  return {};
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

Status Editor::Add(const Source& source, bool* replaced) try {
  if (!state_) return NotOpen();
  if (Status checked = CheckName(source.name); !checked) return checked;
  State::Item item;
  item.name = StoredName(source);
  item.source = source;
  const bool put = state_->Put(std::move(item));
  if (replaced != nullptr) *replaced = put;
  return {};
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

Status Editor::AddFile(std::string_view name, const std::filesystem::path& source, bool* replaced) {
  return Add(Source{std::string(name), source}, replaced);
}

Status Editor::AddBytes(std::string_view name, std::span<const std::byte> bytes,
                        bool* replaced) try {
  if (!state_) return NotOpen();
  if (Status checked = CheckName(name); !checked) return checked;
  State::Item item;
  item.name = std::string(name);
  item.bytes.emplace(bytes.begin(), bytes.end());
  const bool put = state_->Put(std::move(item));
  if (replaced != nullptr) *replaced = put;
  return {};
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

Status Editor::AddTree(std::string_view name, const std::filesystem::path& source, uint64_t* added,
                       uint64_t* replaced) try {
  if (!state_) return NotOpen();
  const std::filesystem::path root = library::Resolve(state_->options.baseDirectory, source);
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) {
    return Status(Result::kNoFile, "\"" + library::Utf8Path(root) + "\" is not a folder");
  }
  WalkOptions walkOptions;
  walkOptions.archive = state_->target;
  std::optional<Status> refused;
  walkOptions.notice = [&](const WalkNotice& notice) {
    if (refused || (notice.problem != WalkProblem::kLinkLoop &&
                    notice.problem != WalkProblem::kUnreadableFolder)) {
      return;
    }
    refused = Status(Result::kNoFile,
                     "cannot walk \"" + library::Utf8Path(root) + "\": " + std::string(notice.why));
  };
  TreeWalk walk(std::move(walkOptions));
  walk.Add(std::string(name), root);
  std::vector<Source> found;
  for (Source item; walk.Next(item);)
    found.push_back(std::move(item));
  if (refused) return *refused;
  for (const Source& item : found) {
    bool put = false;
    if (Status taken = Add(item, &put); !taken) return taken;
    if (put && replaced != nullptr) ++*replaced;
    if (!put && added != nullptr) ++*added;
  }
  return {};
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

Status Editor::Merge(const std::filesystem::path& other, Duplicates duplicates,
                     MergeCounts* counts) try {
  if (!state_) return NotOpen();
  State& state = *state_;
  const std::filesystem::path path = library::Resolve(state.options.baseDirectory, other);
  const auto identity = platform::GetFileIdentity(path);
  if (identity && identity == platform::GetFileIdentity(state.target)) {
    return Status(Result::kBadArguments,
                  "\"" + library::Utf8Path(path) + "\" is the archive being changed");
  }
  std::vector<std::string> names;
  if (Status opened = state.OpenArchive(path, names); !opened) return opened;
  const int archive = static_cast<int>(state.archives.size() - 1);
  const auto isDirectory = [](const std::string& name) {
    return !name.empty() && name.back() == '/';
  };
  if (duplicates == Duplicates::kFail) {
    std::unordered_map<std::string, bool> seen;
    for (const std::string& name : names) {
      if (isDirectory(name)) continue;
      if (state.Find(name) != nullptr || !seen.emplace(name, true).second) {
        state.archives.pop_back();
        return Status(Result::kExists, "\"" + library::Utf8Path(path) + "\": entry \"" + name +
                                           "\" is in the archive already");
      }
    }
  }
  MergeCounts done;
  for (uint64_t i = 0; i < names.size(); ++i) {
    State::Item item;
    item.name = std::move(names[i]);
    item.archive = archive;
    item.index = i;
    const bool there = state.Find(item.name) != nullptr;
    if (there && (isDirectory(item.name) || duplicates == Duplicates::kFirst)) {
      ++done.skipped;
      continue;
    }
    if (state.Put(std::move(item))) {
      ++done.replaced;
    } else {
      ++done.added;
    }
  }
  if (counts != nullptr) *counts = done;
  return {};
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

Status Editor::Commit(unsigned jobs, std::vector<Status>* failures) try {
  if (!state_) return NotOpen();
  // The editor is closed whatever happens; the old archive stays unless the new one is complete.
  const std::unique_ptr<State> state = std::move(state_);
  Writer writer;
  if (Status created = writer.Create(state->openedPath, state->options); !created) return created;
  if (Status built = state->Build(writer, jobs, failures); !built) return built;
  // The archives copied from are closed before the new one replaces the old: a system may refuse
  // to replace a file that is open.
  state->archives.clear();
  return writer.Close();
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

void Editor::Abandon() {
  state_.reset();
}

}  // namespace quorvex
