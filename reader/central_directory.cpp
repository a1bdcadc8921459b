#include "reader/central_directory.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <limits>

#include "zipformat/records.h"

namespace quorvex {
namespace {

namespace central = zip::central_header;
namespace end = zip::end_record;

// Reads the fields of a record's fixed part, from `first` to the end of its table, into `values`
// (indexed like the table). A field whose read fails stays 0 and the status becomes its failure.
template <size_t N>
ReaderStatus ReadFields(ArchiveSource& source, const std::array<zip::FieldLayout, N>& layout,
                        size_t first, std::array<uint32_t, N>& values) {
  ReaderStatus status = STATUS_OK;
  for (size_t field = first; field < N; ++field) {
    const ValueRead read = ReadField(source, layout[field]);
    values[field] = read.value;
    if (read.status != STATUS_OK) status = read.status;
  }
  return status;
}

CentralRecord RecordFromFields(const std::array<uint32_t, central::kFieldCount>& f) {
  CentralRecord record;
  record.versionMadeBy = f[central::kVersionMadeBy];
  record.versionNeeded = f[central::kVersionNeeded];
  record.flags = f[central::kFlags];
  record.method = f[central::kMethod];
  record.dosDateTime = f[central::kTime] | f[central::kDate] << 16;
  record.crc = f[central::kCrc];
  record.compressedSize = f[central::kCompressedSize];
  record.uncompressedSize = f[central::kUncompressedSize];
  record.nameLength = f[central::kNameLength];
  record.extraLength = f[central::kExtraLength];
  record.commentLength = f[central::kCommentLength];
  record.diskStart = f[central::kDiskStart];
  record.internalAttributes = f[central::kInternalAttributes];
  record.externalAttributes = f[central::kExternalAttributes];
  const uint32_t date = record.dosDateTime >> 16;
  record.second = (record.dosDateTime & 31) * 2;
  record.minute = (record.dosDateTime >> 5) & 63;
  record.hour = (record.dosDateTime >> 11) & 31;
  record.day = date & 31;
  record.month = ((date >> 5) & 15) - 1;
  record.year = ((date >> 9) & 127) + 1980;
  return record;
}

// Reads the current entry's header into the cursor and records whether that worked.
ReaderStatus LoadCurrent(DirectoryCursor& cursor) {
  const ReaderStatus status =
      ReadCentralRecord(&cursor, &cursor.current, &cursor.localHeaderOffset, nullptr, 0);
  cursor.entryValid = status == STATUS_OK;
  return status;
}

}  // namespace

std::optional<uint32_t> FindEndRecord(ArchiveSource& source) {
  if (!source.seekable) return std::nullopt;
  const std::optional<uint64_t> end = source.file.SeekToEnd();
  if (!end) return std::nullopt;
  const uint64_t size = *end;
  const uint32_t span = static_cast<uint32_t>(std::min<uint64_t>(size, kEndRecordSearchSpan));
  std::array<uint8_t, kEndRecordSearchWindow> window;
  const auto& signature = end::kSignatureBytes;
  for (uint32_t back = signature.size(); back < span;) {
    back = std::min(back + kEndRecordSearchStep, span);
    const uint64_t start = size - back;
    const uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(kEndRecordSearchWindow, size - start));
    if (PositionSource(source, start) != STATUS_OK) return std::nullopt;
    if (ReadItems(source, window.data(), length, 1) != 1) return std::nullopt;
    for (uint32_t i = length - signature.size() + 1; i-- > 0;) {
      if (std::memcmp(window.data() + i, signature.data(), signature.size()) == 0) {
        // Without Zip64 records every offset in an archive is 32 bits, so an end record past
        // them cannot describe the file it ends; refusing is the only reading never wrong.
        if (start + i > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        return static_cast<uint32_t>(start + i);
      }
    }
  }
  return std::nullopt;
}

std::unique_ptr<DirectoryCursor> OpenDirectory(ArchiveSource source, ArchiveSource entrySource) {
  const std::optional<uint32_t> recordOffset = FindEndRecord(source);
  if (!recordOffset) return nullptr;
  if (PositionSource(source, *recordOffset) != STATUS_OK) return nullptr;
  std::array<uint32_t, end::kFieldCount> f{};
  if (ReadFields(source, end::kFields, 0, f) != STATUS_OK) return nullptr;
  // Single-disk archives only, and the directory must lie in front of its end record. The sum is
  // taken in 64 bits: a hostile offset must not wrap around into an acceptable value.
  if (f[end::kDiskNumber] != 0 || f[end::kDirectoryDisk] != 0 ||
      f[end::kEntriesOnDisk] != f[end::kTotalEntries] ||
      *recordOffset < uint64_t{f[end::kDirectoryOffset]} + f[end::kDirectorySize]) {
    return nullptr;
  }
  auto cursor = std::make_unique<DirectoryCursor>(std::move(source), std::move(entrySource));
  cursor->entryCount = f[end::kEntriesOnDisk];
  cursor->archiveCommentLength = f[end::kCommentLength];
  cursor->bytesBefore = *recordOffset - f[end::kDirectorySize] - f[end::kDirectoryOffset];
  cursor->endRecordOffset = *recordOffset;
  cursor->directorySize = f[end::kDirectorySize];
  cursor->directoryOffset = f[end::kDirectoryOffset];
  RewindDirectory(cursor.get());  // a faulty first header leaves entryValid false, nothing more
  return cursor;
}

ReaderStatus ReadCentralRecord(DirectoryCursor* cursor, CentralRecord* record,
                               uint32_t* localHeaderOffset, char* nameBuffer,
                               size_t nameBufferSize) {
  if (cursor == nullptr) return STATUS_BAD_CALL;
  ArchiveSource& source = cursor->source;
  if (PositionSource(source, uint64_t{cursor->bytesBefore} + cursor->entryPosition) != STATUS_OK) {
    return STATUS_IO_ERROR;
  }
  std::array<uint32_t, central::kFieldCount> f{};
  const ValueRead signature = ReadField(source, central::kFields[central::kSignatureField]);
  if (signature.status != STATUS_OK) return STATUS_IO_ERROR;
  if (signature.value != central::kSignature) return STATUS_BAD_RECORD;
  if (ReadFields(source, central::kFields, central::kSignatureField + 1, f) != STATUS_OK) {
    return STATUS_IO_ERROR;
  }
  const CentralRecord read = RecordFromFields(f);
  if (nameBuffer != nullptr) {
    if (read.nameLength >= nameBufferSize) return STATUS_BAD_RECORD;
    if (read.nameLength > 0 && ReadItems(source, nameBuffer, read.nameLength, 1) != 1) {
      return STATUS_IO_ERROR;
    }
    nameBuffer[read.nameLength] = 0;
  }
  if (record != nullptr) *record = read;
  if (localHeaderOffset != nullptr) *localHeaderOffset = f[central::kLocalHeaderOffset];
  return STATUS_OK;
}

ReaderStatus RewindDirectory(DirectoryCursor* cursor) {
  if (cursor == nullptr) return STATUS_BAD_CALL;
  cursor->entryPosition = cursor->directoryOffset;
  cursor->entryNumber = 0;
  return LoadCurrent(*cursor);
}

void StepToNextEntry(DirectoryCursor* cursor) {
  if (cursor == nullptr || !cursor->entryValid ||
      uint32_t(cursor->entryNumber) + 1 >= cursor->entryCount) {
    return;
  }
  const CentralRecord& current = cursor->current;
  const uint64_t next = uint64_t{cursor->entryPosition} + central::kFixedSize + current.nameLength +
                        current.extraLength + current.commentLength;
  cursor->entryNumber += 1;
  if (next > UINT32_MAX) {  // no header can lie there: the entry is not readable
    cursor->entryValid = false;
    return;
  }
  cursor->entryPosition = static_cast<uint32_t>(next);
  LoadCurrent(*cursor);
}

ReaderStatus SeekEntry(DirectoryCursor* cursor, int32_t index) {
  if (cursor == nullptr) return STATUS_BAD_CALL;
  assert(index >= 0 && uint32_t(index) < cursor->entryCount && "SeekEntry: index out of range");
  if (index < cursor->entryNumber) RewindDirectory(cursor);
  while (cursor->entryNumber < index && cursor->entryValid) {
    StepToNextEntry(cursor);
  }
  return cursor->entryNumber == index && cursor->entryValid ? STATUS_OK : STATUS_BAD_RECORD;
}

}  // namespace quorvex
