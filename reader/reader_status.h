// The reader's internal status values, and the two translations that touch them: zlib's codes
// into ours (one function) and ours into the public ResultCode (one function).
//
// A ReaderStatus is 0 for success and a small negative number for a failure. The values that
// zlib's inflate reports pass through with zlib's own numbers, so a status is one of the
// STATUS_ constants below and nothing else.
#pragma once

#include <cstdint>

#include "zipformat/result_code.h"

namespace quorvex {

enum ReaderStatus : int32_t {
  STATUS_OK = 0,
  // A platform read failed or delivered fewer bytes than asked (the file ended inside a record or
  // inside the entry data), or the source cannot be positioned.
  STATUS_IO_ERROR = -1,
  // Raw inflate's own failures, with zlib's numbers: its state is unusable (stream error), the
  // deflate data is corrupt (data error), it ran out of memory, or the input ended before the
  // stream did (buffer error).
  STATUS_INFLATE_STREAM_ERROR = -2,
  STATUS_INFLATE_DATA_ERROR = -3,
  STATUS_INFLATE_MEMORY_ERROR = -4,
  STATUS_INFLATE_BUFFER_ERROR = -5,
  // No cursor, the current entry is not valid, or no entry stream is open.
  STATUS_BAD_CALL = -102,
  // A record signature is wrong, a local header disagrees with its central record, or a field
  // holds a value this reader refuses (an unknown method, a name too long for its buffers).
  STATUS_BAD_RECORD = -103,
  // The entry stream or its input buffer could not be allocated.
  STATUS_NO_MEMORY = -104,
  // All of an entry's data was delivered and its CRC-32 differs from the stored one.
  STATUS_CRC_MISMATCH = -105,
  // The last byte of a decrypted encryption header differs from the check byte.
  STATUS_CHECK_BYTE_MISMATCH = -106,
  // The local extra field cannot be read in full.
  STATUS_EXTRA_UNREADABLE = -107,
  // All of an AES entry's data was read and its authentication code differs from the one stored:
  // the data was damaged or changed.
  STATUS_AUTHENTICATION_FAILED = -108,
  // The crypto library failed to derive keys or to run the cipher, or cannot be loaded.
  STATUS_CIPHER_FAILED = -109,
};

// zlib's result of inflate or inflateInit2 as a status: Z_OK and Z_STREAM_END are STATUS_OK (the
// caller tells them apart itself); each error keeps its number; a code that raw inflate cannot
// give (a dictionary request, a version or errno failure) counts as a stream error.
ReaderStatus StatusFromZlib(int zlibCode);

// The step of a public operation in which a status arose; it decides the ResultCode.
enum class ReaderStep {
  kWalk,         // reaching the entry's central header (SeekEntry, ReadCentralRecord)
  kLocalHeader,  // CheckLocalHeader
  kLocalExtra,   // reading the local extra field
  kEntryData,    // OpenEntryStream, ReadEntryStream, CloseEntryStream
};

// The one place where reader statuses become public results. Precondition: status != STATUS_OK.
// Return values:
//   any step:            RESULT_EXTRA_UNREADABLE for STATUS_EXTRA_UNREADABLE
//   kWalk, kLocalHeader: RESULT_BAD_LOCAL_HEADER (the entry's headers cannot be read or used)
//   kLocalExtra:         RESULT_EXTRA_UNREADABLE
//   kEntryData:          RESULT_WRONG_PASSWORD for STATUS_CHECK_BYTE_MISMATCH (a traditional
//                        header's check byte or an AES verifier), otherwise RESULT_CODEC_FAILED
//                        (read, inflate, CRC, authentication and stream-opening failures)
ResultCode ResultFromStatus(ReaderStep step, ReaderStatus status);

// Plain words for a failure status, for the failure line of the command line ("the data is
// corrupt", "CRC-32 mismatch").
const char* ReasonFromStatus(ReaderStep step, ReaderStatus status);

}  // namespace quorvex
