/*
 * Serialises central directory entries into a byte buffer and replays them into the archive at the
 * end. Append adds one record and, once the buffer reaches its bound, has MoveToFile empty it into
 * a temporary file. WriteTo then sends the file's bytes followed by whatever is still buffered. A
 * failed move latches `failed_`, after which both calls refuse.
 */
#include "writer/central_records.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "writer/archive_writer.h"
#include "writer/record_output.h"

namespace quorvex {
namespace {

// The pieces the records are copied out of the file in.
constexpr uint32_t kCopyPiece = uint32_t{1} << 20;

void AppendBytes(std::vector<uint8_t>& to, const void* bytes, size_t count) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  to.insert(to.end(), from, from + count);
}

}  // namespace

CentralRecords::CentralRecords(std::filesystem::path target,
                               platform::UnfinishedFile::Naming naming, size_t memoryBound)
    : target_(std::move(target)), naming_(naming), memoryBound_(memoryBound) {}

bool CentralRecords::Append(const EntryHeader& entry) {
  if (failed_) return false;
  if (!entry.copiedCentral.empty()) {
    AppendBytes(memory_, entry.copiedCentral.data(), entry.copiedCentral.size());
  } else {
    const CentralHeaderParts parts = ComposeCentralHeader(entry);
    AppendBytes(memory_, parts.fixed.data(), parts.fixed.size());
    AppendBytes(memory_, entry.name.data(), entry.nameLength);
    AppendBytes(memory_, parts.extra.data(), parts.extraLength);
    // The chunk table goes between the extra field and the comment, where a ZIP reader takes it as
    // the tail of the extra field, so the lengths in the fixed part must cover it.
    AppendBytes(memory_, entry.chunkTable.data(), entry.chunkTable.size());
    AppendBytes(memory_, entry.comment.data(), entry.comment.size());
  }
  ++count_;
  // The bound is tested after the append, so one record may overshoot it: with the default,
  // 4194303 bytes stay and 4194304 move.
  return memory_.size() < memoryBound_ || MoveToFile();
}

bool CentralRecords::MoveToFile() {
  if (!file_) {
    file_ = platform::UnfinishedFile::Beside(target_, platform::UnfinishedFile::Target::kReplace,
                                             naming_);
  }
  bool ok = file_.has_value();
  for (size_t done = 0; ok && done < memory_.size();) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(memory_.size() - done, kCopyPiece));
    const platform::Transfer written = file_->file().Write(memory_.data() + done, count);
    ok = written.ok && written.count == count;
    done += count;
  }
  if (!ok) {
    failed_ = true;
    file_.reset();
    // Assigning a new vector releases the storage, while the clear() after a successful move keeps
    // the capacity for the next batch.
    memory_ = std::vector<uint8_t>();
    return false;
  }
  inFile_ += memory_.size();
  memory_.clear();
  return true;
}

bool CentralRecords::WriteTo(ArchiveWriter& writer) {
  if (failed_) return false;
  if (file_) {
    std::optional<platform::File> records = file_->OpenForReading();
    if (!records) return false;
    const auto piece = std::make_unique_for_overwrite<uint8_t[]>(kCopyPiece);
    // `inFile_` decides where reading ends, so a short read is a failure, not an end of file.
    for (uint64_t left = inFile_; left > 0;) {
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(left, kCopyPiece));
      const platform::Transfer read = records->Read(piece.get(), want);
      if (!read.ok || read.count != want || !WriteVariablePart(writer, piece.get(), want)) {
        return false;
      }
      left -= want;
    }
  }
  for (size_t done = 0; done < memory_.size();) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(memory_.size() - done, kCopyPiece));
    if (!WriteVariablePart(writer, memory_.data() + done, count)) return false;
    done += count;
  }
  return true;
}

}  // namespace quorvex
