#include "library/raw_copy.h"

#include <string>

#include "library/conversions.h"
#include "reader/raw_entry.h"

namespace quorvex {
namespace library {

Status CopyRawEntry(Writer::State& writer, Reader::State& reader, uint64_t index,
                    const CopyChanges& changes) {
  ArchiveReader& core = *reader.reader;
  zip::RawEntry raw;
  if (const ResultCode described = DescribeRawEntry(core, index, raw); described != RESULT_OK) {
    return StatusFrom(core.failure, "entry " + std::to_string(index) + " of \"" +
                                        Utf8Path(reader.archive) + "\"");
  }
  const ResultCode copied = quorvex::CopyRawEntry(*writer.writer, EntryFile(core), raw, changes);
  if (copied == RESULT_BAD_ARGUMENTS) {
    return Status(Result::kBadArguments, "entry " + std::to_string(index) + " of \"" +
                                             Utf8Path(reader.archive) +
                                             "\": a name, comment or extra field is too long");
  }
  if (copied != RESULT_OK) {
    return StatusFrom(
        copied, "entry " + std::to_string(index) + " of \"" + Utf8Path(reader.archive) + "\"");
  }
  ++writer.entries;
  return {};
}

Status CopyBytesInFront(Writer::State& writer, Reader::State& reader) {
  ArchiveReader& core = *reader.reader;
  const ResultCode copied = CopyRawBytes(*writer.writer, EntryFile(core), 0, BytesInFront(core));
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
