#include "writer/archive_writer.h"

#include <algorithm>
#include <cstdint>

#include "deflate/deflate_compressor.h"
#include "writer/buffer_deflater.h"
#include "writer/central_records.h"
#include "writer/entry_sealing.h"
#include "writer/record_output.h"

namespace quorvex {

bool ArchiveOutput::Create(const std::filesystem::path& target,
                           platform::UnfinishedFile::Naming naming) {
  file_ =
      platform::UnfinishedFile::Beside(target, platform::UnfinishedFile::Target::kReplace, naming);
  if (!file_) return false;
  target_ = target;
  naming_ = naming;
  // Nothing is written yet, so asking costs no flush.
  if (const std::optional<platform::FileInformation> info = File().GetInformation()) {
    identity_ = info->identity;
  }
  return true;
}

const std::filesystem::path& ArchiveOutput::TemporaryPath() const {
  static const std::filesystem::path kNone;
  return file_ ? file_->TemporaryPath() : kNone;
}

void ArchiveOutput::CreateInMemory(const std::filesystem::path& target,
                                   std::optional<platform::FileIdentity> archive,
                                   std::optional<platform::FileIdentity> replaced,
                                   size_t memoryLimit, platform::UnfinishedFile::Naming naming) {
  inMemory_ = true;
  naming_ = naming;
  target_ = target;
  identity_ = archive;
  replaced_ = replaced;
  memoryLimit_ = memoryLimit;
}

// A sink takes pieces of this size at most; so large that a pipe sees few writes.
constexpr size_t kSinkBufferSize = size_t{1} << 20;

void ArchiveOutput::CreateOnSink(std::shared_ptr<ByteSink> sink,
                                 const std::filesystem::path& scratchTarget) {
  sink_ = std::move(sink);
  streaming_ = true;
  target_ = scratchTarget;
  sinkBuffer_.reserve(kSinkBufferSize);
}

void ArchiveOutput::CreateForMemory(std::function<bool(std::vector<uint8_t>&)> deliver,
                                    const std::filesystem::path& scratchTarget) {
  CreateInMemory(scratchTarget, std::nullopt, std::nullopt, SIZE_MAX,
                 platform::UnfinishedFile::Naming::kUnnamedWhereAble);
  deliver_ = std::move(deliver);
}

void ArchiveOutput::CreateOnPositionedSink(std::shared_ptr<PositionedSink> sink,
                                           const std::filesystem::path& scratchTarget) {
  placed_ = std::move(sink);
  target_ = scratchTarget;
  sinkBuffer_.reserve(kSinkBufferSize);
}

bool ArchiveOutput::FlushPlaced() {
  if (sinkBuffer_.empty()) return true;
  const bool taken = placed_->WriteAt(bufferStart_, sinkBuffer_);
  sinkBuffer_.clear();
  if (!taken) Fail();
  return taken;
}

// The buffer holds the bytes that go at bufferStart_ and on: a write that continues them joins
// them, any other first hands them over, so the sink sees every byte in the order written.
uint32_t ArchiveOutput::WritePlaced(const uint8_t* bytes, uint32_t count) {
  if (Failed()) return 0;  // an archive with a gap is no archive
  if (position_ != bufferStart_ + sinkBuffer_.size() ||
      sinkBuffer_.size() + count > kSinkBufferSize) {
    if (!FlushPlaced()) return 0;
  }
  if (sinkBuffer_.empty()) bufferStart_ = position_;
  if (count >= kSinkBufferSize) {
    if (!placed_->WriteAt(position_, {bytes, count})) {
      Fail();
      return 0;
    }
  } else {
    sinkBuffer_.insert(sinkBuffer_.end(), bytes, bytes + count);
  }
  position_ += count;
  end_ = std::max(end_, position_);
  return count;
}

bool ArchiveOutput::FlushSink() {
  if (sinkBuffer_.empty()) return true;
  const bool taken = sink_->Write(sinkBuffer_);
  sinkBuffer_.clear();
  if (!taken) Fail();
  return taken;
}

// With a file, the target is looked up on each call, so one that appears after Create is noticed.
// In memory, the answer was fixed at creation.
std::optional<platform::FileIdentity> ArchiveOutput::TargetIdentity() const {
  return inMemory_ ? replaced_ : platform::GetFileIdentity(target_);
}

bool ArchiveOutput::Spill() {
  file_ = platform::UnfinishedFile::Beside(target_, platform::UnfinishedFile::Target::kReplace,
                                           naming_);
  if (!file_) return false;
  const auto size = static_cast<uint32_t>(memory_.size());
  const platform::Transfer written = File().Write(memory_.data(), size);
  const bool ok =
      written.ok && written.count == size && (position_ == size || File().SeekTo(position_));
  memory_ = std::vector<uint8_t>();
  return ok;
}

// What an entry's content must pass before its output in memory moves to a file at once: long
// sources of data that deflates well still fit.
constexpr uint64_t kLongEntryFactor = 4;

void ArchiveOutput::ExpectLongEntry(uint64_t sourceBytes) {
  if (!inMemory_ || file_ || deliver_ || Failed()) return;
  if (sourceBytes / kLongEntryFactor <= memoryLimit_) return;
  if (!Spill()) Fail();
}

uint32_t ArchiveOutput::Write(const uint8_t* bytes, uint32_t count) {
  if (placed_) return WritePlaced(bytes, count);
  if (sink_) {
    if (Failed()) return 0;  // the stream is broken: nothing after the gap would make sense
    if (sinkBuffer_.size() + count > kSinkBufferSize && !FlushSink()) return 0;
    if (count >= kSinkBufferSize) {
      if (!sink_->Write({bytes, count})) {
        Fail();
        return 0;
      }
    } else {
      sinkBuffer_.insert(sinkBuffer_.end(), bytes, bytes + count);
    }
    position_ += count;
    end_ = position_;
    return count;
  }
  if (inMemory_ && !file_) {
    if (position_ + count <= memoryLimit_) {
      // Positions never pass the end, so a write either overwrites or appends (or both).
      const size_t overwrite = std::min<size_t>(count, memory_.size() - position_);
      std::copy_n(bytes, overwrite, memory_.begin() + static_cast<std::ptrdiff_t>(position_));
      const size_t needed = memory_.size() + (count - overwrite);
      if (needed > memory_.capacity()) {
        // Grown as a vector grows, but never past the limit: the limit is what an entry holds.
        memory_.reserve(std::min(memoryLimit_, std::max(needed, memory_.capacity() * 2)));
      }
      memory_.insert(memory_.end(), bytes + overwrite, bytes + count);
      position_ += count;
      end_ = memory_.size();
      return count;
    }
    if (!Spill()) {
      Fail();
      return 0;
    }
  }
  const platform::Transfer written = File().Write(bytes, count);
  if (!written.ok || written.count != count) Fail();
  position_ += written.count;
  end_ = std::max(end_, position_);
  return written.ok ? written.count : 0;
}

bool ArchiveOutput::CopyFrom(platform::File& source, uint64_t offset, uint64_t length) {
  if ((inMemory_ && !file_) || sink_ || placed_) {
    // An output that is no file takes the bytes through the data path (an output in memory
    // spilling as any write would).
    std::vector<uint8_t> block(std::min<uint64_t>(length, zip::kDataBlockSize));
    if (!source.SeekTo(offset)) {
      Fail();
      return false;
    }
    for (uint64_t left = length; left > 0;) {
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(left, block.size()));
      const platform::Transfer read = source.Read(block.data(), want);
      if (!read.ok || read.count != want || Write(block.data(), want) != want) {
        Fail();
        return false;
      }
      left -= want;
    }
    return true;
  }
  const platform::File::Copied copied = file_->file().CopyFrom(source, offset, length);
  position_ += copied.count;
  end_ = std::max(end_, position_);
  if (!copied.ok || copied.count != length) {
    Fail();
    return false;
  }
  return true;
}

bool ArchiveOutput::SeekTo(uint64_t position) {
  if (placed_) {
    if (position > end_) {
      Fail();
      return false;
    }
    position_ = position;
    return true;
  }
  if (sink_) {
    if (position == position_) return true;
    Fail();
    return false;
  }
  if (inMemory_ && !file_) {
    if (position > memory_.size()) {
      Fail();
      return false;
    }
    position_ = position;
    return true;
  }
  if (!File().SeekTo(position)) {
    Fail();
    return false;
  }
  position_ = position;
  return true;
}

bool ArchiveOutput::SeekToRealEnd() {
  if (sink_) return true;  // every byte went out where it was counted
  if (placed_) {
    position_ = end_;
    return true;
  }
  if (inMemory_ && !file_) {
    position_ = end_ = memory_.size();
    return true;
  }
  const std::optional<uint64_t> end = File().SeekToEnd();
  if (!end) {
    Fail();
    return false;
  }
  position_ = end_ = *end;
  return true;
}

bool ArchiveOutput::CutBack(uint64_t size) {
  if (sink_) return size == position_;
  if (placed_) {
    // Bytes past the new end may have reached the sink: they are no part of the archive, which
    // Finish says, and later entries overwrite them.
    if (bufferStart_ + sinkBuffer_.size() > size) {
      sinkBuffer_.resize(static_cast<size_t>(size - std::min(size, bufferStart_)));
    }
    position_ = end_ = std::min(end_, size);
    return true;
  }
  if (inMemory_ && !file_) {
    memory_.resize(std::min<size_t>(size, memory_.size()));
    position_ = end_ = memory_.size();
    return true;
  }
  if (!File().Truncate(size)) {
    Fail();
    return false;
  }
  position_ = end_ = size;
  return true;
}

bool ArchiveOutput::TakeWritten(Written& written, std::vector<uint8_t> recycled) {
  written = Written{};
  bool ok = true;
  if (file_) {
    ok = !Failed();
    if (ok) written.spilled = std::move(file_);
    file_.reset();
  } else {
    written.bytes = std::move(memory_);
  }
  written.length = ok ? end_ : 0;
  memory_ = std::move(recycled);
  memory_.clear();
  position_ = end_ = 0;
  failures_ = 0;
  return ok;
}

bool ArchiveOutput::Commit() {
  if (placed_) {
    const bool finished = !Failed() && FlushPlaced() && placed_->Finish(end_);
    placed_.reset();
    return finished;
  }
  if (sink_) {
    const bool delivered = FlushSink() && sink_->Finish();
    sink_.reset();
    return delivered && !Failed();
  }
  if (inMemory_ && deliver_) {
    if (file_ || Failed()) return false;  // never spilled: it has no limit
    const bool taken = deliver_(memory_);
    memory_ = std::vector<uint8_t>();
    deliver_ = nullptr;
    return taken;
  }
  if (inMemory_) return false;  // its bytes belong to another archive
  const bool placed = !Failed() && file_->Place(true) == platform::UnfinishedFile::Placed::kPlaced;
  file_.reset();  // a file not placed goes with it
  return placed;
}

void ArchiveOutput::Discard() {
  memory_ = std::vector<uint8_t>();
  sinkBuffer_ = std::vector<uint8_t>();
  sink_.reset();  // what it took stays taken: a stream cannot be called back
  placed_.reset();
  deliver_ = nullptr;
  file_.reset();
}

ArchiveWriter::ArchiveWriter()
    : dataBuffer(std::make_unique<std::array<uint8_t, kDataBufferSize>>()) {}

// Defined here, where DeflateCompressor, BufferDeflater and EntrySealing are complete. A writer
// released without its close leaves the target as it was.
ArchiveWriter::~ArchiveWriter() {
  output.Discard();
}

ResultCode CreateOutput(ArchiveWriter& writer, const std::filesystem::path& path,
                        platform::UnfinishedFile::Naming naming) {
  if (writer.output.IsOpen() || WritePosition(writer) != 0 || writer.stickyError != RESULT_OK ||
      writer.closed) {
    return RESULT_BAD_STATE;
  }
  // The archive will be renamed over the path, which would replace a read-only file, or a device,
  // as easily as any other file: what a direct write would refuse (a directory, a file the user
  // locked) is refused, and so is anything that is not a regular file.
  switch (platform::GetPathKind(path)) {
    case platform::PathKind::kNothing:
      break;
    case platform::PathKind::kRegularFile:
      if (const auto about = platform::GetPathInformation(path, platform::FollowLinks::kYes);
          !about || (about->attributes & platform::kAttributeReadOnly)) {
        return RESULT_NO_FILE;
      }
      break;
    case platform::PathKind::kDirectory:
    case platform::PathKind::kOther:
      return RESULT_NO_FILE;
  }
  return writer.output.Create(path, naming) ? RESULT_OK : RESULT_NO_FILE;
}

// Only a missing output sets stickyError. A failed or short write shows in the returned count,
// which the caller must compare.
uint32_t WriteOutput(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count) {
  if (!writer.output.IsOpen()) {
    writer.stickyError = RESULT_BAD_STATE;
    return 0;
  }
  return writer.output.Write(bytes, count);
}

bool SeekOutput(ArchiveWriter& writer, uint64_t position) {
  if (!writer.output.IsOpen()) {
    writer.stickyError = RESULT_BAD_STATE;
    return false;
  }
  return writer.output.SeekTo(position);
}

ResultCode CloseWriter(ArchiveWriter& writer) {
  if (writer.closed) return RESULT_OK;
  ResultCode result = WriteCentralDirectory(writer);
  // Set whatever the outcome, because the entries are gone by now and a second attempt would write
  // an empty directory. Later calls return RESULT_OK even if this one failed.
  writer.closed = true;
  if (writer.output.IsOpen()) {
    if (result == RESULT_OK) {
      if (!writer.output.Commit()) result = RESULT_WRITE_FAILED;
    } else {
      writer.output.Discard();
    }
  }
  return result;
}

bool PackEntries(ArchiveWriter& writer, size_t memoryBound) {
  if (!writer.packed) {
    writer.packed = std::make_unique<CentralRecords>(writer.output.Target(), writer.output.Naming(),
                                                     memoryBound);
  }
  bool ok = true;
  for (const EntryHeader& entry : writer.entries)
    ok = writer.packed->Append(entry) && ok;
  writer.entries.clear();
  return ok;
}

ResultCode WriteCentralDirectory(ArchiveWriter& writer) {
  const uint64_t start = WritePosition(writer);
  uint64_t count = writer.entries.size();
  // The packed records come first: they were recorded before those still in `entries`.
  if (writer.packed) {
    count += writer.packed->Count();
    const bool written = writer.packed->WriteTo(writer);
    writer.packed.reset();
    if (!written) {
      writer.entries.clear();
      return RESULT_WRITE_FAILED;
    }
  }
  bool ok = true;
  for (const EntryHeader& entry : writer.entries) {
    ok = WriteCentralHeader(writer, entry);
    if (!ok) break;
  }
  writer.entries.clear();
  if (!ok) return RESULT_WRITE_FAILED;
  ok = WriteEndRecord(writer, count, WritePosition(writer) - start, start);
  return ok ? RESULT_OK : RESULT_WRITE_FAILED;
}

CentralHeaderParts ComposeCentralHeader(const EntryHeader& entry) {
  using namespace zip::central_header;
  CentralHeaderParts parts;
  const auto set = [&parts](Field field, uint64_t value) {
    zip::StoreField(parts.fixed, kFields[field], value);
  };
  // Values that do not fit go into a Zip64 block ahead of the timestamp, in the block's order;
  // the sizes go there whenever the local header carries them there.
  Zip64Values zip64;
  const uint32_t uncompressed = zip64.Add(entry.uncompressedSize, entry.zip64Sizes);
  const uint32_t compressed = zip64.Add(entry.compressedSize, entry.zip64Sizes);
  const uint32_t offset = zip64.Add(entry.localHeaderOffset, false);
  parts.extraLength =
      ComposeExtra(parts.extra, zip64,
                   std::span<const uint8_t>(entry.centralExtra.data(), entry.centralExtraLength));

  set(kSignatureField, kSignature);
  set(kVersionMadeBy, entry.versionMadeBy);
  set(kVersionNeeded, entry.versionNeeded);
  set(kFlags, entry.flags);
  set(kMethod, entry.method);
  set(kTime, entry.dosDateTime & 0xFFFF);
  set(kDate, entry.dosDateTime >> 16);
  set(kCrc, entry.crc);
  set(kCompressedSize, compressed);
  set(kUncompressedSize, uncompressed);
  set(kNameLength, entry.nameLength & 0xFFFF);
  // The chunk table comes last in the extra field, after the blocks of fixed size; the comment
  // follows it.
  set(kExtraLength, parts.extraLength + entry.chunkTable.size());
  set(kCommentLength, entry.comment.size() & 0xFFFF);
  set(kDiskStart, entry.diskStart);
  set(kInternalAttributes, entry.internalAttributes);
  set(kExternalAttributes, entry.externalAttributes);
  set(kLocalHeaderOffset, offset);
  return parts;
}

bool WriteCentralHeader(ArchiveWriter& writer, const EntryHeader& entry) {
  if (!entry.copiedCentral.empty()) {
    return WriteVariablePart(writer, entry.copiedCentral.data(),
                             static_cast<uint32_t>(entry.copiedCentral.size()));
  }
  const CentralHeaderParts parts = ComposeCentralHeader(entry);
  return WriteEntryRecord(writer, parts.fixed, entry, parts.extra.data(), parts.extraLength) &&
         WriteVariablePart(writer, entry.chunkTable.data(),
                           static_cast<uint32_t>(entry.chunkTable.size())) &&
         WriteVariablePart(writer, reinterpret_cast<const uint8_t*>(entry.comment.data()),
                           static_cast<uint32_t>(entry.comment.size()));
}

bool WriteEndRecord(ArchiveWriter& writer, uint64_t count, uint64_t size, uint64_t offset) {
  // A count of exactly 0xFFFF was always written as it is; only a larger one needs the record.
  const bool countFits = count <= zip::kZip64Marker16;
  const bool sizeFits = size < zip::kZip64Marker32;
  const bool offsetFits = offset < zip::kZip64Marker32;
  bool ok = true;
  if (!countFits || !sizeFits || !offsetFits) {
    // The Zip64 end record begins where the central directory ends; the locator follows it.
    const uint64_t recordOffset = WritePosition(writer);
    {
      using namespace zip::zip64_end_record;
      std::array<uint8_t, kFixedSize> fixed{};
      const auto set = [&fixed](Field field, uint64_t value) {
        zip::StoreField(fixed, kFields[field], value);
      };
      set(kSignatureField, kSignature);
      set(kRecordSize, kRecordSizeValue);
      set(kVersionMadeBy, (zip::kVersionMadeBy & 0xFF00) | zip::kVersionNeededZip64);
      set(kVersionNeeded, zip::kVersionNeededZip64);
      set(kEntriesOnDisk, count);
      set(kTotalEntries, count);
      set(kDirectorySize, size);
      set(kDirectoryOffset, offset);
      ok = WriteFixedBytes(writer, fixed);
    }
    {
      using namespace zip::zip64_locator;
      std::array<uint8_t, kFixedSize> fixed{};
      zip::StoreField(fixed, kFields[kSignatureField], kSignature);
      zip::StoreField(fixed, kFields[kRecordOffset], recordOffset);
      zip::StoreField(fixed, kFields[kTotalDisks], 1);
      ok = WriteFixedBytes(writer, fixed) && ok;
    }
  }
  using namespace zip::end_record;
  std::array<uint8_t, kFixedSize> fixed{};
  const auto set = [&fixed](Field field, uint64_t value) {
    zip::StoreField(fixed, kFields[field], value);
  };
  set(kSignatureField, kSignature);
  set(kEntriesOnDisk, countFits ? count : zip::kZip64Marker16);
  set(kTotalEntries, countFits ? count : zip::kZip64Marker16);
  set(kDirectorySize, sizeFits ? size : zip::kZip64Marker32);
  set(kDirectoryOffset, offsetFits ? offset : zip::kZip64Marker32);
  const auto commentLength = static_cast<uint32_t>(writer.comment.size());
  set(kCommentLength, commentLength);
  return WriteFixedBytes(writer, fixed) &&
         WriteVariablePart(writer, reinterpret_cast<const uint8_t*>(writer.comment.data()),
                           commentLength) &&
         ok;
}

// Taking the pointer by value ends the caller's ownership; an output not yet committed is
// discarded by the destructor. Null is accepted.
void ReleaseWriter(std::unique_ptr<ArchiveWriter> writer) {
  writer.reset();
}

}  // namespace quorvex
