// The data of one entry: its compressed bytes read in chunks, decrypted where the entry is
// encrypted, and turned into its content by the decoder of its method (decoder.h), with a running
// CRC-32.
//
// Compressed bytes are read from the archive in chunks of up to kEntryInputSize, each with one
// positioning and one read, and decrypted in place. Nothing is buffered on the output side beyond
// the caller's buffer; every decoder's memory is bounded (kMaxDecoderMemory). The stream knows no
// codec: which methods this build decodes is the method table's (methods.h).
//
// Calling order: OpenEntryStream, ReadEntryStream until the end flag or a failure, then
// CloseEntryStream (also after a failure). At most one stream is open per cursor; it stays on its
// entry when the cursor moves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "reader/central_directory.h"
#include "reader/decoder.h"
#include "reader/local_header.h"
#include "reader/methods.h"
#include "reader/read_ahead.h"
#include "reader/reader_status.h"
#include "zipformat/aes_cipher.h"
#include "zipformat/records.h"
#include "zipformat/traditional_cipher.h"

namespace quorvex {

// Compressed bytes are read in chunks of this size: few calls per entry, a small share of the
// memory budget.
inline constexpr uint32_t kEntryInputSize = 256 * 1024;

// The state of a cursor's one open entry.
// Invariants: compressedLeft + (bytes read so far) == the central compressed size;
// uncompressedLeft + (bytes delivered so far) == the central uncompressed size; `runningCrc` is
// the CRC-32 of the bytes delivered so far; [input, input + inputLeft) lies in inputBuffer.
struct EntryStream {
  std::unique_ptr<uint8_t[]> inputBuffer;  // kEntryInputSize bytes, decrypted in place
  const uint8_t* input = nullptr;          // next compressed byte not yet used
  uint32_t inputLeft = 0;
  // The decoders of the last two methods read, the current entry's first, each beside its
  // method's number: a decoder is started again for the next entry of its method rather than
  // made anew, so that entries of one method, or of two in turn (folders stored between deflated
  // files), allocate a codec's state once. A decoder kept idle holds its memory (each within
  // kMaxDecoderMemory) until a third method displaces it or the cursor goes.
  struct KeptDecoder {
    uint32_t method = 0;
    std::unique_ptr<Decoder> decoder;
  };
  std::array<KeptDecoder, 2> decoders;
  uint64_t dataPosition = 0;  // archive-relative offset of the next compressed byte to read
  uint32_t runningCrc = 0;
  uint32_t expectedCrc = 0;
  uint64_t compressedLeft = 0;  // encryption header included
  uint64_t uncompressedLeft = 0;
  uint32_t method = 0;
  uint64_t bytesBefore = 0;
  bool encrypted = false;  // traditional or AES: the input is decrypted chunk by chunk
  CipherKeys keys;
  // An AES entry's cipher (kept for the next entry), and where its authentication code lies
  // (archive-relative). `compressedLeft` then counts the encrypted data alone.
  std::unique_ptr<AesEntryCipher> aes;
  bool aesEntry = false;
  uint64_t codePosition = 0;
  // AE-2 stores no CRC-32 (0); the authentication code alone checks its data.
  bool checkCrc = true;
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

// Opens the stream on the cursor's current entry, closing any stream already open, with
// `password` for an encrypted entry (the described reader gives none: the empty password). A
// traditional entry's 12-byte header, or an AES entry's salt and verifier, is read and checked
// here, so a wrong password shows before anything is written.
// Return values:
//   STATUS_OK                  - open; reads may begin
//   STATUS_BAD_CALL            - no cursor, or the current entry is not valid
//   STATUS_BAD_RECORD          - the local header check failed (any of its faults, I/O included)
//   STATUS_NO_MEMORY           - the stream, its buffers or its decoder could not be allocated
//   STATUS_CHECK_BYTE_MISMATCH - the decrypted encryption header's last byte, or the AES
//                                verifier, is not the password's: a wrong password
//   STATUS_IO_ERROR            - the encryption header, salt or verifier cannot be read
//   STATUS_CIPHER_FAILED       - the crypto library failed to derive the AES keys
// A decoder that cannot be set up does not fail the opening: the first read reports it.
ReaderStatus OpenEntryStream(DirectoryCursor* cursor, std::span<const uint8_t> password = {});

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

// Closes the open stream; its buffers and decoders stay with the cursor for the next one.
// After DeferEntryCrc, `deliveredCrc` is the CRC-32 of everything ReadEntryStream delivered (it
// is not used otherwise).
// Where all data was delivered, an AES entry's authentication code is checked first: the rest of
// its encrypted data (past the end a decoder found) is read into it, then the stored code.
// Return values:
//   STATUS_OK           - closed; the CRC-32 (and an AES entry's code) matched, or not all data
//                         had been delivered
//   STATUS_CRC_MISMATCH - closed; all data was delivered and its CRC-32 differs from the stored
//                         (not checked for AE-2, which stores none)
//   STATUS_AUTHENTICATION_FAILED - closed; all data was delivered and the AES code differs
//   STATUS_IO_ERROR     - closed; the rest of an AES entry or its code cannot be read
//   STATUS_CIPHER_FAILED - closed; the crypto library failed
//   STATUS_BAD_CALL     - no cursor, or no open stream
ReaderStatus CloseEntryStream(DirectoryCursor* cursor, uint32_t deliveredCrc = 0);

}  // namespace quorvex
