// The data of one entry: the local header check, the traditional decryption, and the decoder that
// turns the entry's compressed bytes into its content (stored copy, raw inflate, or bzip2, LZMA,
// xz and Zstandard through the system's libraries), with a running CRC-32.
//
// Compressed bytes are read from the archive in chunks of up to kEntryInputSize, each with one
// positioning and one read, and decrypted in place. Nothing is buffered on the output side beyond
// the caller's buffer; every decoder's memory is bounded (kMaxDecoderMemory). The libraries'
// types stay inside entry_stream.cpp.
//
// Calling order: OpenEntryStream, ReadEntryStream until the end flag or a failure, then
// CloseEntryStream (also after a failure). At most one stream is open per cursor; it stays on its
// entry when the cursor moves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "reader/central_directory.h"
#include "reader/read_ahead.h"
#include "reader/reader_status.h"
#include "zipformat/records.h"

namespace quorvex {

// Compressed bytes are read in chunks of this size: few calls per entry, a small share of the
// memory budget.
inline constexpr uint32_t kEntryInputSize = 256 * 1024;
// A deflated entry of at most this many compressed bytes, read into a buffer of at least its
// stated size, may be inflated whole in one call where a whole-buffer engine is built in.
inline constexpr uint32_t kWholeEntryLimit = 1u << 20;
inline constexpr uint32_t kEncryptionHeaderSize = 12;
// The most memory a decoder may take for one entry (an xz dictionary or a Zstandard window beyond
// it fails the entry instead).
inline constexpr uint64_t kMaxDecoderMemory = uint64_t{256} << 20;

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

// The decoder of an entry, complete only in entry_stream.cpp.
struct Decoder;
struct DecoderDeleter {
  void operator()(Decoder* decoder) const noexcept;
};

// The state of a cursor's one open entry.
// Invariants: compressedLeft + (bytes read so far) == the central compressed size;
// uncompressedLeft + (bytes delivered so far) == the central uncompressed size; `runningCrc` is
// the CRC-32 of the bytes delivered so far; [input, input + inputLeft) lies in inputBuffer.
struct EntryStream {
  std::unique_ptr<uint8_t[]> inputBuffer;  // kEntryInputSize bytes, decrypted in place
  const uint8_t* input = nullptr;          // next compressed byte not yet used
  uint32_t inputLeft = 0;
  std::unique_ptr<Decoder, DecoderDeleter> decoder;  // every method but stored
  uint64_t dataPosition = 0;  // archive-relative offset of the next compressed byte to read
  uint32_t runningCrc = 0;
  uint32_t expectedCrc = 0;
  uint64_t compressedLeft = 0;  // encryption header included
  uint64_t uncompressedLeft = 0;
  uint32_t method = 0;
  uint64_t bytesBefore = 0;
  bool encrypted = false;
  CipherKeys keys;
  // The caller computes the CRC-32 of what it is given and hands it to CloseEntryStream
  // (DeferEntryCrc); `runningCrc` then stays 0.
  bool crcByCaller = false;
  uint32_t headerLeft = 0;  // encryption header bytes still to skip
  uint8_t checkByte = 0;    // what the last decrypted header byte must be
  // While read-ahead is on (StartReadAhead), the chunk after the one in inputBuffer is read into
  // aheadBuffer meanwhile; the two are swapped when it is needed. Declared in this order so that
  // the reading thread stops before its buffer goes.
  std::unique_ptr<uint8_t[]> aheadBuffer;
  std::unique_ptr<ReadAhead> readAhead;
};

// True for the methods this reader decodes: stored, deflated, bzip2, LZMA, Zstandard and xz.
bool IsSupportedMethod(uint32_t method);

// Plain words for a method this reader does not decode: "unsupported compression method 98
// (PPMd)", or without a name for a number no known tool uses.
std::string UnsupportedMethodReason(uint32_t method);

// Reads the current entry's local header once (its fixed part, name and extra field) into
// `cursor->local`, and checks it: signature; a method this reader decodes, equal to the central
// one, and no strong encryption; the name byte for byte equal to the central name; unless local
// bit 3 is set, CRC-32 and both sizes (64-bit, through the local Zip64 block) equal to the central
// ones; and the entry's header and data overlapping no other entry and not the directory. A
// second call for the same entry reads nothing.
// Precondition: the cursor's `current` and `localHeaderOffset` belong to a valid entry.
// Return values (`failureDetail` says more for a refused header):
//   STATUS_OK               - the header agrees; `cursor->local` locates the extra field and data
//   STATUS_IO_ERROR         - the header or its name cannot be positioned or read
//   STATUS_EXTRA_UNREADABLE - the local extra field cannot be read in full
//   STATUS_BAD_RECORD       - wrong signature, an unsupported method or strong encryption, a
//                             disagreeing field or name, or an overlap
//   STATUS_BAD_CALL         - no cursor
ReaderStatus CheckLocalHeader(DirectoryCursor* cursor);

// Opens the stream on the cursor's current entry, closing any stream already open. An encrypted
// entry's 12-byte header is read and checked here, so a wrong password shows before anything is
// written.
// Return values:
//   STATUS_OK                  - open; reads may begin
//   STATUS_BAD_CALL            - no cursor, or the current entry is not valid
//   STATUS_BAD_RECORD          - the local header check failed (any of its faults, I/O included)
//   STATUS_NO_MEMORY           - the stream, its buffers or its decoder could not be allocated
//   STATUS_CHECK_BYTE_MISMATCH - the decrypted encryption header's last byte is wrong
//   STATUS_IO_ERROR            - the encryption header cannot be read
// A decoder that cannot be set up does not fail the opening: the first read reports it.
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
//                                   is reached or the compressed stream has ended
//   {STATUS_OK, 0, not end}       - stored input used up before the stated size (data missing)
//   {STATUS_IO_ERROR}             - compressed bytes cannot be positioned or read, or the file
//                                   ends before the compressed size
//   {STATUS_CHECK_BYTE_MISMATCH}  - the decrypted encryption header's last byte is wrong
//   {STATUS_INFLATE_*}            - the decoder failed: corrupt data, input ending before the
//                                   stream, its own state or memory
//   {STATUS_BAD_CALL}             - no cursor, or no open stream
StreamRead ReadEntryStream(DirectoryCursor* cursor, uint8_t* buffer, uint32_t n);

// Lets the open stream read each chunk of compressed bytes on a second thread while the one before
// is decoded, until StopReadAhead or CloseEntryStream. Meanwhile the caller reads nothing else of
// the cursor's entry source (no local header of another entry). Results are the same with it or
// without; it pays only for an entry of several chunks that is not plainly stored, which is when
// it starts. False when it did not start (the stream then reads in turn).
bool StartReadAhead(DirectoryCursor* cursor);
void StopReadAhead(DirectoryCursor* cursor);

// Leaves the CRC-32 of the open stream's content to the caller, who hands it to CloseEntryStream:
// a caller that passes every byte on to another thread can have it computed there. Call before
// the first ReadEntryStream. False without an open stream.
bool DeferEntryCrc(DirectoryCursor* cursor);

// Closes the open stream; its buffers and deflate decoder stay with the cursor for the next one.
// After DeferEntryCrc, `deliveredCrc` is the CRC-32 of everything ReadEntryStream delivered (it
// is not used otherwise).
// Return values:
//   STATUS_OK           - closed; the CRC-32 matched, or not all data had been delivered
//   STATUS_CRC_MISMATCH - closed; all data was delivered and its CRC-32 differs from the stored
//   STATUS_BAD_CALL     - no cursor, or no open stream
ReaderStatus CloseEntryStream(DirectoryCursor* cursor, uint32_t deliveredCrc = 0);

}  // namespace quorvex
