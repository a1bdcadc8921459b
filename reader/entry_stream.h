// The data of one entry: the local header check, the traditional decryption, and the stored copy
// or raw inflate that turns the entry's compressed bytes into its content, with a running CRC-32.
//
// Compressed bytes are read from the archive in chunks of up to kEntryInputSize, each with one
// positioning and one read, and decrypted in place. Nothing is buffered on the output side beyond
// the caller's buffer. zlib's types stay inside entry_stream.cpp.
//
// Calling order: OpenEntryStream, ReadEntryStream until the end flag or a failure, then
// CloseEntryStream (also after a failure). At most one stream is open per cursor; it stays on its
// entry when the cursor moves.
#pragma once

#include <cstdint>
#include <memory>

#include "reader/central_directory.h"
#include "reader/reader_status.h"
#include "zipformat/records.h"

namespace quorvex {

inline constexpr uint32_t kEntryInputSize = zip::kDataBlockSize;
inline constexpr uint32_t kEncryptionHeaderSize = 12;

// The three keys of the traditional cipher, in the order key 0, key 1, key 2.
struct CipherKeys {
  uint32_t key0 = 0;
  uint32_t key1 = 0;
  uint32_t key2 = 0;
};

// The keys every entry starts from: the reader is never given a password, so an entry decrypts as
// if its password were empty.
inline constexpr CipherKeys kInitialCipherKeys{0x12345678, 0x23456789, 0x34567890};

// Mixes one plain byte into the keys.
void UpdateKeys(CipherKeys& keys, uint8_t plain);

// Decrypts one byte and mixes the plain byte into the keys; returns the plain byte.
uint8_t DecryptByte(CipherKeys& keys, uint8_t cipher);

// zlib's stream state, complete only in entry_stream.cpp.
struct ZStream;
struct ZStreamDeleter {
  void operator()(ZStream* stream) const noexcept;
};

// The state of a cursor's one open entry.
// Invariants: compressedLeft + (bytes read so far) == the central compressed size;
// uncompressedLeft + (bytes delivered so far) == the central uncompressed size; `runningCrc` is
// the CRC-32 of the bytes delivered so far.
struct EntryStream {
  std::unique_ptr<uint8_t[]> inputBuffer;  // kEntryInputSize bytes, decrypted in place
  // Input cursor (next_in/avail_in over inputBuffer) for both methods, and raw inflate for
  // method 8, ended on release when it was set up.
  std::unique_ptr<ZStream, ZStreamDeleter> zstream;
  uint32_t dataPosition = 0;      // archive-relative offset of the next compressed byte to read
  uint32_t localExtraOffset = 0;  // archive-relative
  uint32_t localExtraSize = 0;
  uint32_t localExtraRead = 0;
  uint32_t runningCrc = 0;
  uint32_t expectedCrc = 0;
  uint32_t compressedLeft = 0;  // encryption header included
  uint32_t uncompressedLeft = 0;
  uint32_t method = 0;  // 0 stored, 8 deflated
  uint32_t bytesBefore = 0;
  bool encrypted = false;
  CipherKeys keys;
  uint32_t headerLeft = 0;  // encryption header bytes still to skip
  uint8_t checkByte = 0;    // what the last decrypted header byte must be
};

struct LocalHeaderCheck {
  ReaderStatus status = STATUS_OK;
  uint32_t variableLength = 0;  // local name length + local extra field length
  uint32_t extraOffset = 0;     // archive-relative offset of the local extra field
  uint32_t extraLength = 0;
};

// Reads the current entry's local header and compares it with the central record: signature,
// method (which must be 0 or 8 and equal the central one), name length, and, unless local bit 3
// is set, CRC-32 and both sizes. The extra field length is taken as the local header says.
// Precondition: the cursor's `current` and `localHeaderOffset` belong to a valid entry.
// Return values (the three lengths are 0 unless set before the fault):
//   STATUS_OK         - the header agrees; the outputs locate the extra field and the data
//   STATUS_IO_ERROR   - the header cannot be positioned or read, or the file ends inside it
//   STATUS_BAD_RECORD - wrong signature, an unsupported method, or a disagreeing field
//   STATUS_BAD_CALL   - no cursor
LocalHeaderCheck CheckLocalHeader(DirectoryCursor* cursor);

// Opens the stream on the cursor's current entry, closing any stream already open.
// Return values:
//   STATUS_OK         - open; reads may begin
//   STATUS_BAD_CALL   - no cursor, or the current entry is not valid
//   STATUS_BAD_RECORD - the local header check failed (any of its faults, I/O included)
//   STATUS_NO_MEMORY  - the stream or its buffers could not be allocated
// A failure of raw inflate's set-up does not fail the opening: the first read reports it.
ReaderStatus OpenEntryStream(DirectoryCursor* cursor);

struct StreamRead {
  ReaderStatus status = STATUS_OK;
  uint32_t count = 0;  // bytes placed in the buffer (0 on failure)
  bool end = false;    // the entry's data ended with this call
};

// Delivers up to n bytes of the entry's content into `buffer`; a request beyond the rest of the
// entry is cut to the rest. Precondition: buffer holds n bytes.
// Return values:
//   {STATUS_OK, count, end}       - count bytes (0..n); `end` once the stated uncompressed size
//                                   is reached or the deflate stream has ended
//   {STATUS_OK, 0, not end}       - stored input used up before the stated size (data missing)
//   {STATUS_IO_ERROR}             - compressed bytes cannot be positioned or read, or the file
//                                   ends before the compressed size
//   {STATUS_CHECK_BYTE_MISMATCH}  - the decrypted encryption header's last byte is wrong
//   {STATUS_INFLATE_*}            - raw inflate failed: corrupt data, input ending before the
//                                   stream, its own state or memory
//   {STATUS_BAD_CALL}             - no cursor, or no open stream
StreamRead ReadEntryStream(DirectoryCursor* cursor, uint8_t* buffer, uint32_t n);

// Releases the open stream.
// Return values:
//   STATUS_OK           - closed; the CRC-32 matched, or not all data had been delivered
//   STATUS_CRC_MISMATCH - closed; all data was delivered and its CRC-32 differs from the stored
//   STATUS_BAD_CALL     - no cursor, or no open stream
ReaderStatus CloseEntryStream(DirectoryCursor* cursor);

}  // namespace quorvex
