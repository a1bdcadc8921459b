// Encryption of the entry being added: what comes before its data (the traditional cipher's
// 12-byte header, or an AES entry's salt and password verifier), the data encrypted on its way
// to the output, and what comes after it (an AES entry's authentication code, the traditional
// entry's data descriptor).
//
// A traditional entry's header is checked by the DOS time's high byte, since the CRC-32 is not
// known when the header is encrypted; the entry therefore keeps general-purpose bit 3, which tells
// readers so, and its data descriptor follows the data. Salts and headers come from the system's
// generator, fresh for every entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "writer/archive_writer.h"
#include "zipformat/aes_cipher.h"
#include "zipformat/traditional_cipher.h"

namespace quorvex {

// The cipher state of the entry being added; null options when it is not encrypted.
struct EntrySealing {
  const EntryEncryption* encryption = nullptr;
  CipherKeys keys;
  AesEntryCipher aes;
  // Encrypted bytes on their way out: the data the writer hands over stays as it is.
  std::array<uint8_t, kDataBufferSize> scratch{};
};

// Starts the entry's encryption (none when `encryption` is null) and writes what goes before its
// data. False when the generator or the crypto library fails or the bytes fall short.
bool BeginSealing(ArchiveWriter& writer, const EntryHeader& header,
                  const EntryEncryption* encryption);

// Writes `count` bytes of the entry's data, encrypted when the entry is; returns how many bytes
// reached the output (0 on failure).
uint32_t WriteEntryData(ArchiveWriter& writer, const uint8_t* bytes, uint32_t count);

// Writes what follows an AES entry's data (its authentication code) and ends the encryption.
bool EndSealing(ArchiveWriter& writer);

// Writes a data descriptor for `header` (signature, CRC-32, both sizes; 8-byte sizes with Zip64
// sizes): needed after a traditional entry, which keeps bit 3, and after every entry of a
// streamed archive.
bool WriteDataDescriptor(ArchiveWriter& writer, const EntryHeader& header);

}  // namespace quorvex
