#include "writer/archive_writer.h"

#include "writer/record_output.h"

#include "deflate/deflate_compressor.h"

namespace quorvex {

ArchiveWriter::ArchiveWriter()
    : dataBuffer(std::make_unique<std::array<uint8_t, kDataBufferSize>>()) {}

// Defined here, where DeflateCompressor is complete.
ArchiveWriter::~ArchiveWriter() = default;

ResultCode CreateOutput(ArchiveWriter& writer, std::u16string_view path) {
  if (writer.output || writer.writePosition != 0 || writer.stickyError != RESULT_OK ||
      writer.closed) {
    return RESULT_BAD_STATE;
  }
  writer.output = platform::File::CreateForWriting(path);
  if (!writer.output) return RESULT_NO_FILE;
  writer.ownsOutput = true;
  return RESULT_OK;
}

uint32_t WriteOutput(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count) {
  if (!writer.output) {
    writer.stickyError = RESULT_BAD_STATE;
    return 0;
  }
  return writer.output->Write(bytes, count).count;
}

bool SeekOutput(ArchiveWriter& writer, uint32_t position) {
  if (!writer.output) {
    writer.stickyError = RESULT_BAD_STATE;
    return false;
  }
  return writer.output->SeekTo(position);
}

ResultCode CloseWriter(ArchiveWriter& writer) {
  ResultCode result = writer.closed ? RESULT_OK : WriteCentralDirectory(writer);
  writer.closed = true;
  if (writer.output && writer.ownsOutput && !writer.output->Close() && result == RESULT_OK) {
    result = RESULT_WRITE_FAILED;  // buffered bytes of the archive never reached the file
  }
  writer.output.reset();
  writer.ownsOutput = false;
  return result;
}

ResultCode WriteCentralDirectory(ArchiveWriter& writer) {
  const uint32_t start = writer.writePosition;
  uint32_t count = 0;
  bool ok = true;
  for (const EntryHeader& entry : writer.entries) {
    ok = ok && WriteCentralHeader(writer, entry);
    ++count;
    writer.writePosition += static_cast<uint32_t>(zip::central_header::kFixedSize) +
                            entry.nameLength + entry.centralExtraLength + entry.commentLength;
  }
  writer.entries.clear();
  writer.directoryBytes = 0;
  if (!ok) return RESULT_WRITE_FAILED;
  ok = WriteEndRecord(writer, count, writer.writePosition - start, start);
  writer.writePosition += static_cast<uint32_t>(zip::end_record::kFixedSize);
  return ok ? RESULT_OK : RESULT_WRITE_FAILED;
}

bool WriteCentralHeader(ArchiveWriter& writer, const EntryHeader& entry) {
  using namespace zip::central_header;
  std::array<uint8_t, kFixedSize> fixed{};
  const auto set = [&fixed](Field field, uint32_t value) {
    zip::StoreField(fixed, kFields[field], value);
  };
  set(kSignatureField, kSignature);
  set(kVersionMadeBy, entry.versionMadeBy);
  set(kVersionNeeded, entry.versionNeeded);
  set(kFlags, entry.flags);
  set(kMethod, entry.method);
  set(kTime, entry.dosDateTime & 0xFFFF);
  set(kDate, entry.dosDateTime >> 16);
  set(kCrc, entry.crc);
  set(kCompressedSize, entry.compressedSize);
  set(kUncompressedSize, entry.uncompressedSize);
  set(kNameLength, entry.nameLength & 0xFFFF);
  set(kExtraLength, entry.centralExtraLength & 0xFFFF);
  set(kCommentLength, entry.commentLength & 0xFFFF);
  set(kDiskStart, entry.diskStart);
  set(kInternalAttributes, entry.internalAttributes);
  set(kExternalAttributes, entry.externalAttributes);
  set(kLocalHeaderOffset, entry.localHeaderOffset);
  // Entries carry no comment, so nothing follows the extra field.
  return WriteEntryRecord(writer, fixed, entry, entry.centralExtra.data(),
                          entry.centralExtraLength);
}

bool WriteEndRecord(ArchiveWriter& writer, uint32_t count, uint32_t size, uint32_t offset) {
  using namespace zip::end_record;
  std::array<uint8_t, kFixedSize> fixed{};
  const auto set = [&fixed](Field field, uint32_t value) {
    zip::StoreField(fixed, kFields[field], value);
  };
  set(kSignatureField, kSignature);
  set(kEntriesOnDisk, count & 0xFFFF);
  set(kTotalEntries, count & 0xFFFF);
  set(kDirectorySize, size);
  set(kDirectoryOffset, offset);
  return WriteFixedBytes(writer, fixed);
}

void ReleaseWriter(std::unique_ptr<ArchiveWriter> writer) {
  writer.reset();
}

}  // namespace quorvex
