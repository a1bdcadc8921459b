/*
 * Tests one entry's local header against its central record, with the directory cursor carrying
 * both the input and the outcome. CheckLocalHeader reads the fixed part, the name and the extra
 * field in file order from one source, and makes the cheap field checks between the reads. The AES
 * facts come from the central extra field: FindAesBlock parses it, and ResolveDataMethod turns the
 * result into the method that the decoder check then judges. A refusal leaves its reason in the
 * cursor's `failureDetail`, and only a header that passes every check is stored in
 * `cursor->local`, which makes a later call short.
 */
#include "reader/local_header.h"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "reader/archive_source.h"
#include "reader/methods.h"
#include "zipformat/records.h"

namespace quorvex {

namespace local = zip::local_header;

namespace {

// A method without a decoder is refused, unless the entry is only being described.
ReaderStatus CheckMethod(DirectoryCursor& cursor, uint32_t method) {
  if (cursor.anyMethod || IsSupportedMethod(method)) return STATUS_OK;
  cursor.failureDetail = UnsupportedMethodReason(method);
  return STATUS_BAD_RECORD;
}

}  // namespace

// Walks the extra field block by block, each a 2-byte tag, a 2-byte length and that many bytes of
// data. The first AES block decides the result, and blocks after it are not looked at.
AesBlock FindAesBlock(std::span<const uint8_t> extra) {
  namespace aes = zip::aes_extra;
  constexpr size_t kHeader = zip::extra_block::kHeaderSize;
  for (size_t pos = 0; pos + kHeader <= extra.size();) {
    const auto tag = static_cast<uint16_t>(zip::LoadLittleEndian(&extra[pos], 2));
    const auto length = static_cast<size_t>(zip::LoadLittleEndian(&extra[pos + 2], 2));
    // A length that runs past the end stops the walk, so an AES tag on such a block counts as no
    // AES block at all. With 10 bytes in total, a block at 0 claiming 7 would end at 11 and is not
    // read.
    if (pos + kHeader + length > extra.size()) break;
    if (tag != aes::kTag) {
      pos += kHeader + length;
      continue;
    }
    AesBlock block;
    block.present = true;
    const uint8_t* data = &extra[pos + kHeader];
    // A block longer than the known data is accepted and its extra bytes are ignored; a shorter
    // one is present but gets no parameters.
    if (length < aes::kDataSize) {
      block.problem = "the AES extra field is cut short";
      return block;
    }
    AesParameters parameters;
    parameters.vendorVersion = static_cast<uint16_t>(zip::LoadLittleEndian(data, 2));
    parameters.strength = data[4];
    parameters.method = static_cast<uint16_t>(zip::LoadLittleEndian(data + 5, 2));
    if (zip::LoadLittleEndian(data + 2, 2) != aes::kVendorId ||
        (parameters.vendorVersion != aes::kVersionAe1 &&
         parameters.vendorVersion != aes::kVersionAe2)) {
      block.problem = "the AES extra field has an unknown vendor or version";
    } else if (parameters.strength < aes::kStrength128 || parameters.strength > aes::kStrength256) {
      block.problem = "the AES extra field names an unknown key strength";
    } else if (parameters.method == zip::kMethodAes) {
      // The method inside must be a real compression method, since it becomes the entry's
      // `dataMethod`.
      block.problem = "the AES extra field names AES as the method inside";
    } else {
      block.parameters = parameters;
    }
    return block;
  }
  return {};
}

namespace {

// Which method an entry's data is compressed with, and its AES parameters: checks what the
// central record and extra field say of AES. On a refusal `cursor->failureDetail` says why.
bool ResolveDataMethod(DirectoryCursor& cursor, LocalHeader& header) {
  const CentralRecord& central = cursor.current;
  const AesBlock block = FindAesBlock(cursor.centralExtra);
  header.dataMethod = central.method;
  if (central.method != zip::kMethodAes) {
    if (!block.present) return true;
    cursor.failureDetail =
        "an AES extra field on an entry of method " + std::to_string(central.method) + ", not AES";
    return false;
  }
  if (!block.present) {
    cursor.failureDetail = "method 99 (AES) without its AES extra field";
    return false;
  }
  // Parameters are missing exactly when FindAesBlock set a problem, so the reason is there to pass
  // on.
  if (!block.parameters) {
    cursor.failureDetail = block.problem;
    return false;
  }
  if ((central.flags & zip::kFlagEncrypted) == 0) {
    cursor.failureDetail = "an AES entry without the encryption flag";
    return false;
  }
  header.aes = block.parameters;
  header.dataMethod = block.parameters->method;
  return true;
}

}  // namespace

ReaderStatus CheckLocalHeader(DirectoryCursor* cursor) {
  if (cursor == nullptr) return STATUS_BAD_CALL;
  // The rest is checked for this entry already.
  if (cursor->local) return CheckMethod(*cursor, cursor->local->dataMethod);
  ArchiveSource& source = cursor->entrySource;
  // The stored offset does not count the bytes in front of the archive. With 100 such bytes and an
  // offset of 50, the header is read at 150.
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
  LocalHeader header;
  // This must come before the decoder check, because 99 itself has no decoder in the method table;
  // for an AES entry the method inside is what counts.
  if (!ResolveDataMethod(*cursor, header)) return STATUS_BAD_RECORD;
  if (const ReaderStatus method = CheckMethod(*cursor, header.dataMethod); method != STATUS_OK) {
    return method;
  }
  if (central.flags & zip::kFlagStrongEncryption) {
    cursor->failureDetail = "strong encryption is not supported";
    return STATUS_BAD_RECORD;
  }
  // Compares the stored numbers, not `dataMethod`: an AES entry has 99 in both places.
  if (f(local::kMethod) != central.method) {
    cursor->failureDetail = "the local header names another compression method";
    return STATUS_BAD_RECORD;
  }
  const uint32_t nameLength = f(local::kNameLength);
  const uint32_t extraLength = f(local::kExtraLength);
  // Comparing lengths first settles a mismatch without reading the name, and the extra field can
  // only be found once the name has been read in full.
  if (nameLength != central.nameLength) {
    cursor->failureDetail = "the local name differs from the central name";
    return STATUS_BAD_RECORD;
  }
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
  // With the data descriptor bit set, the local CRC-32 and sizes need not hold the final values,
  // so they are not compared.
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
  // Both positions are relative to the archive's start, without `bytesBefore`. With a header at
  // 1000, a 30-byte fixed part, a name of 8 and an extra field of 12, the extra field starts at
  // 1038 and the data at 1050.
  header.extraOffset = cursor->localHeaderOffset + local::kFixedSize + nameLength;
  header.dataStart = header.extraOffset + extraLength;
  // A compressed size near 2^64 must not wrap past the check.
  if (central.compressedSize > std::numeric_limits<uint64_t>::max() - header.dataStart) {
    cursor->failureDetail = "the compressed size runs past any file";
    return STATUS_BAD_RECORD;
  }
  if (header.aes && central.compressedSize < zip::aes_extra::Overhead(header.aes->strength)) {
    cursor->failureDetail =
        "the compressed size leaves no room for the AES salt, verifier and authentication code";
    return STATUS_BAD_RECORD;
  }
  // The end passed on is one past the last data byte, and the sum cannot wrap after the limit
  // check above.
  if (const ReaderStatus status =
          CheckNoOverlap(*cursor, header.dataStart + central.compressedSize);
      status != STATUS_OK) {
    return status;
  }
  // Stored last, so a refused entry leaves `local` empty and a repeated call runs the whole check
  // again.
  cursor->local = std::move(header);
  return STATUS_OK;
}

}  // namespace quorvex
