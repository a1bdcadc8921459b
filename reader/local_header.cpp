#include "reader/local_header.h"

#include <array>
#include <limits>
#include <utility>

#include "reader/archive_source.h"
#include "reader/methods.h"
#include "zipformat/records.h"

namespace quorvex {

namespace local = zip::local_header;

namespace {

// A method without a decoder is refused, unless the entry is only being described.
ReaderStatus CheckMethod(DirectoryCursor& cursor) {
  if (cursor.anyMethod || IsSupportedMethod(cursor.current.method)) return STATUS_OK;
  cursor.failureDetail = UnsupportedMethodReason(cursor.current.method);
  return STATUS_BAD_RECORD;
}

}  // namespace

ReaderStatus CheckLocalHeader(DirectoryCursor* cursor) {
  if (cursor == nullptr) return STATUS_BAD_CALL;
  if (cursor->local) return CheckMethod(*cursor);  // the rest is checked for this entry already
  ArchiveSource& source = cursor->entrySource;
  const uint64_t start = cursor->bytesBefore + cursor->localHeaderOffset;
  std::array<uint8_t, local::kFixedSize> fixed;
  if (PositionSource(source, start) != STATUS_OK || ReadExactly(source, fixed) != STATUS_OK) {
    cursor->failureDetail = "the local header cannot be read";
    return STATUS_IO_ERROR;
  }
  const auto f = [&](local::Field field) { return zip::LoadField(fixed, local::kFields[field]); };
  const CentralRecord& central = cursor->current;
  if (f(local::kSignatureField) != local::kSignature) {
    cursor->failureDetail = "no local header where the central directory points";
    return STATUS_BAD_RECORD;
  }
  if (const ReaderStatus method = CheckMethod(*cursor); method != STATUS_OK) return method;
  if (central.flags & zip::kFlagStrongEncryption) {
    cursor->failureDetail = "strong encryption is not supported";
    return STATUS_BAD_RECORD;
  }
  if (f(local::kMethod) != central.method) {
    cursor->failureDetail = "the local header names another compression method";
    return STATUS_BAD_RECORD;
  }
  const uint32_t nameLength = f(local::kNameLength);
  const uint32_t extraLength = f(local::kExtraLength);
  if (nameLength != central.nameLength) {
    cursor->failureDetail = "the local name differs from the central name";
    return STATUS_BAD_RECORD;
  }
  LocalHeader header;
  // Both buffers keep their room from entry to entry: no allocation per entry.
  std::vector<uint8_t>& name = cursor->localName;
  name.resize(nameLength);
  if (ReadExactly(source, name) != STATUS_OK) {
    cursor->failureDetail = "the local header cannot be read";
    return STATUS_IO_ERROR;
  }
  if (name != cursor->storedName) {
    cursor->failureDetail = "the local name differs from the central name";
    return STATUS_BAD_RECORD;
  }
  header.extra = std::move(cursor->spareExtra);
  header.extra.resize(extraLength);
  if (ReadExactly(source, header.extra) != STATUS_OK) return STATUS_EXTRA_UNREADABLE;
  header.flags = f(local::kFlags);
  if ((header.flags & zip::kFlagDataDescriptor) == 0) {
    uint64_t size = f(local::kUncompressedSize);
    uint64_t compressed = f(local::kCompressedSize);
    if (!ApplyZip64Extra(header.extra, size, compressed, nullptr, nullptr) ||
        f(local::kCrc) != central.crc || compressed != central.compressedSize ||
        size != central.uncompressedSize) {
      cursor->failureDetail = "the local header's CRC-32 or sizes differ from the central ones";
      return STATUS_BAD_RECORD;
    }
  }
  header.extraOffset = cursor->localHeaderOffset + local::kFixedSize + nameLength;
  header.dataStart = header.extraOffset + extraLength;
  // A compressed size near 2^64 must not wrap past the check.
  if (central.compressedSize > std::numeric_limits<uint64_t>::max() - header.dataStart) {
    cursor->failureDetail = "the compressed size runs past any file";
    return STATUS_BAD_RECORD;
  }
  if (const ReaderStatus status =
          CheckNoOverlap(*cursor, header.dataStart + central.compressedSize);
      status != STATUS_OK) {
    return status;
  }
  cursor->local = std::move(header);
  return STATUS_OK;
}

}  // namespace quorvex
