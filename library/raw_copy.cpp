#include "library/raw_copy.h"

#include <string>
#include <vector>

#include "library/conversions.h"
#include "reader/raw_entry.h"

namespace quorvex {
namespace library {

namespace {

std::string EntryOf(const Reader::State& reader, uint64_t index) {
  return "entry " + std::to_string(index) + " of \"" + Utf8Path(reader.archive) + "\"";
}

}  // namespace

namespace {

// Raw copies move bytes file to file: an archive read from a ByteSource has no such file.
Status NotFromOneFile(const Reader::State& reader) {
  const std::string what =
      reader.archive.empty() ? std::string("the archive") : "\"" + Utf8Path(reader.archive) + "\"";
  return Status(Result::kBadArguments,
                what +
                    ": entries are copied as they are stored only from an archive file, not "
                    "from memory, a caller's source or a split archive");
}

}  // namespace

Status CopyRawEntry(Writer::State& writer, Reader::State& reader, uint64_t index,
                    const CopyChanges& changes) {
  return CopyRawEntries(writer, reader, std::span(&index, 1), std::span(&changes, 1));
}

Status CopyRawEntries(Writer::State& writer, Reader::State& reader,
                      std::span<const uint64_t> indices, std::span<const CopyChanges> changes) {
  ArchiveReader& core = *reader.reader;
  platform::File* const file = EntryFile(core);
  if (file == nullptr) return NotFromOneFile(reader);
  std::vector<zip::RawEntry> raws(indices.size());
  for (size_t i = 0; i < indices.size(); ++i) {
    if (DescribeRawEntry(core, indices[i], raws[i]) != RESULT_OK) {
      return StatusFrom(core.failure, EntryOf(reader, indices[i]));
    }
  }
  size_t copied = 0;
  const ResultCode code = quorvex::CopyRawEntries(*writer.writer, *file, raws, changes, copied);
  writer.entries += copied;
  if (code == RESULT_BAD_ARGUMENTS) {
    return Status(Result::kBadArguments, EntryOf(reader, indices[copied]) +
                                             ": a name, comment or extra field is too long");
  }
  if (code != RESULT_OK)
    return WriterAccess::StatusOf(writer, code, EntryOf(reader, indices[copied]));
  return {};
}

Status CopyBytesInFront(Writer::State& writer, Reader::State& reader) {
  ArchiveReader& core = *reader.reader;
  platform::File* const file = EntryFile(core);
  if (file == nullptr) return NotFromOneFile(reader);
  const ResultCode copied = CopyRawBytes(*writer.writer, *file, 0, BytesInFront(core));
  if (copied != RESULT_OK) {
    return StatusFrom(copied, "the bytes in front of \"" + Utf8Path(reader.archive) + "\"");
  }
  return {};
}

}  // namespace library

Status Writer::CopyEntry(Reader& reader, uint64_t index, std::string_view newName) try {
  if (!state_ || !state_->writer) return Status(Result::kBadState, "no archive is being written");
  if (Status refused = library::Reentered(state_); !refused) return refused;
  if (!reader.state_ || !reader.state_->reader || !reader.state_->reader->directory) {
    return Status(Result::kBadState, "the reader has no archive open");
  }
  if (Status refused = library::Reentered(reader.state_); !refused) return refused;
  if (state_->cancelled) return library::Cancelled(*state_);
  CopyChanges changes;
  if (!newName.empty()) changes.name = std::string(newName);
  return library::CopyRawEntry(*state_, *reader.state_, index, changes);
} catch (...) {
  return library::CaughtStatus(Result::kWriteFailed);
}

}  // namespace quorvex
