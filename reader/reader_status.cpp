/*
 * Translates failures in two stages: zlib's codes become a ReaderStatus, and a status together
 * with the step it arose in becomes a public ResultCode and a reason in words. The functions keep
 * no state. ResultFromStatus and ReasonFromStatus are separate switches, so a new status needs a
 * look at both.
 */
#include "reader/reader_status.h"

#include <zlib.h>

#include <cassert>

namespace quorvex {

// The enum writes zlib's numbers out by hand; these stop the build if the two ever differ.
static_assert(STATUS_INFLATE_STREAM_ERROR == Z_STREAM_ERROR);
static_assert(STATUS_INFLATE_DATA_ERROR == Z_DATA_ERROR);
static_assert(STATUS_INFLATE_MEMORY_ERROR == Z_MEM_ERROR);
static_assert(STATUS_INFLATE_BUFFER_ERROR == Z_BUF_ERROR);

ReaderStatus StatusFromZlib(int zlibCode) {
  switch (zlibCode) {
    case Z_OK:
    case Z_STREAM_END:
      return STATUS_OK;
    case Z_DATA_ERROR:
      return STATUS_INFLATE_DATA_ERROR;
    case Z_MEM_ERROR:
      return STATUS_INFLATE_MEMORY_ERROR;
    case Z_BUF_ERROR:
      return STATUS_INFLATE_BUFFER_ERROR;
    // Z_NEED_DICT, a positive code, ends here too and so becomes a negative failure status.
    default:  // Z_STREAM_ERROR, and codes raw inflate never gives
      return STATUS_INFLATE_STREAM_ERROR;
  }
}

ResultCode ResultFromStatus(ReaderStep step, ReaderStatus status) {
  assert(status != STATUS_OK && "ResultFromStatus: only failures have a result");
  // Tested before the step, so an unreadable extra field met during kLocalHeader is not reported
  // as a bad local header.
  if (status == STATUS_EXTRA_UNREADABLE) return RESULT_EXTRA_UNREADABLE;
  switch (step) {
    case ReaderStep::kWalk:
    case ReaderStep::kLocalHeader:
      return RESULT_BAD_LOCAL_HEADER;
    case ReaderStep::kLocalExtra:
      return RESULT_EXTRA_UNREADABLE;
    case ReaderStep::kEntryData:
      // The password result depends on the step: the same status under kLocalHeader gives
      // RESULT_BAD_LOCAL_HEADER.
      return status == STATUS_CHECK_BYTE_MISMATCH ? RESULT_WRONG_PASSWORD : RESULT_CODEC_FAILED;
  }
  // Reached only by a step value outside the enum. The switch has no default, so a compiler can
  // warn when a new step is not handled.
  return RESULT_CODEC_FAILED;
}

// The strings are literals: the caller may keep the pointer and must not free it.
const char* ReasonFromStatus(ReaderStep step, ReaderStatus status) {
  switch (status) {
    case STATUS_OK:
      return "";
    case STATUS_IO_ERROR:
      return step == ReaderStep::kEntryData
                 ? "the entry's data cannot be read: the archive is cut "
                   "short or unreadable"
                 : "a header cannot be read: the archive is cut short or "
                   "unreadable";
    case STATUS_INFLATE_STREAM_ERROR:
      return "the decoder cannot continue";
    case STATUS_INFLATE_DATA_ERROR:
      return "the compressed data is corrupt";
    case STATUS_INFLATE_MEMORY_ERROR:
      return "out of memory while decoding";
    case STATUS_INFLATE_BUFFER_ERROR:
      return "the compressed data ends early";
    case STATUS_BAD_CALL:
      return "the entry cannot be opened";
    case STATUS_BAD_RECORD:
      // The same status covers both headers; the step tells which one was being read.
      return step == ReaderStep::kWalk ? "the central header is damaged"
                                       : "the local header disagrees with the central directory";
    case STATUS_NO_MEMORY:
      return "out of memory";
    case STATUS_CRC_MISMATCH:
      return "CRC-32 mismatch: the data is damaged";
    case STATUS_CHECK_BYTE_MISMATCH:
      return "wrong password";
    case STATUS_EXTRA_UNREADABLE:
      return "the local extra field runs past the end of the archive";
    case STATUS_AUTHENTICATION_FAILED:
      return "the AES authentication code does not match: the data is damaged or was changed";
    case STATUS_CIPHER_FAILED:
      return "the system's crypto library failed or cannot be loaded";
  }
  return "";
}

}  // namespace quorvex
