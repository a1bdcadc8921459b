/*
 * Turns result codes into text in two ways: the constant's exact spelling, and a short phrase that
 * Failure::Words falls back on when no detail was recorded. Both functions are stateless switches
 * over the code. The views they return point at string literals, so they stay valid for the whole
 * run.
 */
#include "zipformat/result_code.h"

namespace quorvex {

std::string_view ResultName(ResultCode code) {
  switch (code) {
// Label and text come from the same token, so a returned name cannot drift from its constant.
#define QUORVEX_RESULT_NAME(name) \
  case name:                      \
    return #name;
    QUORVEX_RESULT_NAME(RESULT_OK)
    QUORVEX_RESULT_NAME(RESULT_NO_FILE)
    QUORVEX_RESULT_NAME(RESULT_WRITE_FAILED)
    QUORVEX_RESULT_NAME(RESULT_BAD_LOCAL_HEADER)
    QUORVEX_RESULT_NAME(RESULT_EXTRA_UNREADABLE)
    QUORVEX_RESULT_NAME(RESULT_WRONG_PASSWORD)
    QUORVEX_RESULT_NAME(RESULT_BAD_ARGUMENTS)
    QUORVEX_RESULT_NAME(RESULT_EARLIER_FAILURE)
    QUORVEX_RESULT_NAME(RESULT_ALREADY_CLOSED)
    QUORVEX_RESULT_NAME(RESULT_SIZE_MISMATCH)
    QUORVEX_RESULT_NAME(RESULT_WRONG_HANDLE_KIND)
    QUORVEX_RESULT_NAME(RESULT_BAD_STATE)
    QUORVEX_RESULT_NAME(RESULT_SEEK_FAILED)
    QUORVEX_RESULT_NAME(RESULT_CODEC_FAILED)
    QUORVEX_RESULT_NAME(RESULT_EXISTS)
    QUORVEX_RESULT_NAME(RESULT_CANCELLED)
#undef QUORVEX_RESULT_NAME
  }
  // Reached for a value with no case, such as 0x00000300, which the uint32_t enum can still hold.
  return "RESULT_UNKNOWN";
}

std::string_view DescribeResult(ResultCode code) {
  switch (code) {
    case RESULT_OK:
      return "ok";
    case RESULT_NO_FILE:
      return "cannot open the file";
    // A stored copy that came up short reads as a write failure here; only ResultName tells the
    // two apart.
    case RESULT_WRITE_FAILED:
    case RESULT_SIZE_MISMATCH:
      return "write failed";
    case RESULT_BAD_LOCAL_HEADER:
      return "bad or unreadable entry header";
    case RESULT_EXTRA_UNREADABLE:
      return "unreadable extra field";
    case RESULT_WRONG_PASSWORD:
      return "encrypted with a password";
    case RESULT_BAD_ARGUMENTS:
      return "bad arguments";
    case RESULT_EARLIER_FAILURE:
      return "refused after an earlier failure";
    case RESULT_ALREADY_CLOSED:
      return "already closed";
    case RESULT_WRONG_HANDLE_KIND:
      return "wrong handle kind";
    case RESULT_BAD_STATE:
      return "not open";
    case RESULT_SEEK_FAILED:
      return "cannot position the file";
    case RESULT_CODEC_FAILED:
      return "data corrupt or CRC-32 mismatch";
    case RESULT_EXISTS:
      return "exists";
    case RESULT_CANCELLED:
      return "cancelled";
  }
  return "unknown failure";
}

}  // namespace quorvex
