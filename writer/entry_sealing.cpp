/*
 * Encrypts the data of the entry being added: BeginSealing sets up the cipher and writes the bytes
 * that go in front, WriteEntryData encrypts each piece on its way out, and EndSealing writes the
 * AES code and ends the encryption. They share writer.sealing, which is made for the first
 * encrypted entry and reused by later ones; a null encryption pointer in it lets data pass
 * unchanged. WriteDataDescriptor uses none of this state and takes its values from the header.
 */
#include "writer/entry_sealing.h"

#include <algorithm>

#include "platform/crypto.h"

namespace quorvex {
namespace {

namespace aes_extra = zip::aes_extra;

bool WriteAll(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count) {
  return WriteOutput(writer, bytes, count) == count;
}

}  // namespace

// Only the pointer to the options is kept, so they must stay alive until EndSealing has run.
bool BeginSealing(ArchiveWriter& writer, const EntryHeader& header,
                  const EntryEncryption* encryption) {
  if (encryption == nullptr) {
    if (writer.sealing) writer.sealing->encryption = nullptr;
    return true;
  }
  if (!writer.sealing) writer.sealing = std::make_unique<EntrySealing>();
  EntrySealing& sealing = *writer.sealing;
  sealing.encryption = encryption;
  if (!encryption->aes) {
    std::array<uint8_t, kEncryptionHeaderSize> front{};
    if (!platform::RandomBytes(front)) return false;
    // Bit 3 is kept: the check byte is the DOS time's high byte.
    front.back() = static_cast<uint8_t>(header.dosDateTime >> 8);
    sealing.keys = KeysForPassword(encryption->password);
    // Encrypting the header moves the keys on and the entry's data continues from there, so the
    // header goes through the cipher once and before any data.
    EncryptInPlace(sealing.keys, front.data(), kEncryptionHeaderSize);
    return WriteAll(writer, front.data(), kEncryptionHeaderSize);
  }
  const uint8_t strength = encryption->aesStrength;
  // Sized for the longest salt. With a shorter one the verifier still follows the salt directly,
  // and only salt and verifier are written.
  std::array<uint8_t, aes_extra::SaltSize(aes_extra::kStrength256) + aes_extra::kVerifierSize>
      front{};
  const size_t saltSize = aes_extra::SaltSize(strength);
  AesVerifier verifier{};
  if (!platform::RandomBytes(std::span(front).first(saltSize)) ||
      !sealing.aes.Start(encryption->password, std::span(front).first(saltSize), strength,
                         verifier)) {
    return false;
  }
  std::copy(verifier.begin(), verifier.end(), front.begin() + saltSize);
  return WriteAll(writer, front.data(), static_cast<uint32_t>(saltSize + verifier.size()));
}

uint32_t WriteEntryData(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count) {
  if (!writer.sealing || writer.sealing->encryption == nullptr) {
    return WriteOutput(writer, bytes, count);
  }
  EntrySealing& sealing = *writer.sealing;
  uint32_t written = 0;
  while (written < count) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(count - written, sealing.scratch.size()));
    std::copy_n(bytes + written, n, sealing.scratch.begin());
    if (sealing.encryption->aes) {
      // Returns 0 even when earlier pieces are already in the output, so callers compare the
      // result with `count`.
      if (!sealing.aes.Encrypt(std::span(sealing.scratch).first(n))) return 0;
    } else {
      EncryptInPlace(sealing.keys, sealing.scratch.data(), n);
    }
    const uint32_t out = WriteOutput(writer, sealing.scratch.data(), n);
    written += out;
    // The cipher has already moved past the whole piece, so after a short write the entry cannot
    // be resumed from the returned count.
    if (out != n) break;
  }
  return written;
}

bool EndSealing(ArchiveWriter& writer) {
  if (!writer.sealing || writer.sealing->encryption == nullptr) return true;
  EntrySealing& sealing = *writer.sealing;
  // Read before the pointer is cleared, since the choice below still depends on it.
  const bool aes = sealing.encryption->aes;
  sealing.encryption = nullptr;
  sealing.keys = CipherKeys{};  // the sealing is kept for the next entry: the keys are not
  if (!aes) return true;
  AesAuthenticationCode code{};
  return sealing.aes.Finish(code) &&
         WriteAll(writer, code.data(), static_cast<uint32_t>(code.size()));
}

bool WriteDataDescriptor(ArchiveWriter& writer, const EntryHeader& header) {
  namespace descriptor = zip::data_descriptor;
  std::array<uint8_t, descriptor::kZip64Size> record{};
  const unsigned width = header.zip64Sizes ? 8 : 4;
  zip::StoreField(record, descriptor::kSignatureField, descriptor::kSignature);
  zip::StoreField(record, descriptor::kCrc, header.crc);
  // The second size starts `width` bytes after the first, so the narrow form fills only the front
  // of the record and only that part is written.
  zip::StoreLittleEndian(&record[descriptor::kSizesOffset], width, header.compressedSize);
  zip::StoreLittleEndian(&record[descriptor::kSizesOffset + width], width, header.uncompressedSize);
  const size_t size = header.zip64Sizes ? descriptor::kZip64Size : descriptor::kSize;
  return WriteAll(writer, record.data(), static_cast<uint32_t>(size));
}

}  // namespace quorvex
