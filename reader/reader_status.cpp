#include "reader/reader_status.h"

#include <zlib.h>

#include <cassert>

namespace quorvex {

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
    default:  // Z_STREAM_ERROR, and codes raw inflate never gives
      return STATUS_INFLATE_STREAM_ERROR;
  }
}

ResultCode ResultFromStatus(ReaderStep step, ReaderStatus status) {
  assert(status != STATUS_OK && "ResultFromStatus: only failures have a result");
  switch (step) {
    case ReaderStep::kWalk:
    case ReaderStep::kLocalHeader:
      return RESULT_BAD_LOCAL_HEADER;
    case ReaderStep::kLocalExtra:
      return RESULT_EXTRA_UNREADABLE;
    case ReaderStep::kEntryData:
      return status == STATUS_CHECK_BYTE_MISMATCH ? RESULT_WRONG_PASSWORD : RESULT_CODEC_FAILED;
  }
  return RESULT_CODEC_FAILED;
}

}  // namespace quorvex
