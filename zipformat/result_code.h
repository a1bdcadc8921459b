// The result of every archive operation: 0 is success, every failure one distinct value; and the
// one form in which a failure travels inside the core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex {

enum ResultCode : uint32_t {
  RESULT_OK = 0x00000000,
  RESULT_NO_FILE = 0x00000200,
  RESULT_WRITE_FAILED = 0x00000400,
  RESULT_BAD_LOCAL_HEADER = 0x00000700,
  RESULT_EXTRA_UNREADABLE = 0x00000800,
  RESULT_WRONG_PASSWORD = 0x00001000,
  RESULT_BAD_ARGUMENTS = 0x00010000,
  RESULT_EARLIER_FAILURE = 0x00040000,
  RESULT_ALREADY_CLOSED = 0x00050000,
  RESULT_SIZE_MISMATCH = 0x00060000,  // internal: a stored copy wrote less than it read
  RESULT_WRONG_HANDLE_KIND = 0x00080000,
  RESULT_BAD_STATE = 0x01000000,
  RESULT_SEEK_FAILED = 0x02000000,
  RESULT_CODEC_FAILED = 0x05000000,
  // Of the archive commands and the library only: an extraction target exists and the caller
  // asked to fail then; the caller's progress callback asked to stop.
  RESULT_EXISTS = 0x10000000,
  RESULT_CANCELLED = 0x20000000,
};

// The constant's own name ("RESULT_NO_FILE"), or "RESULT_UNKNOWN" for a value outside the table.
std::string_view ResultName(ResultCode code);

// A few plain words for a result when nothing more precise is known: "cannot open the file".
std::string_view DescribeResult(ResultCode code);

// A failure as it travels inside the core: the result every front end reports, and the detail
// in plain words, written where the failure was found ("the central header is damaged"). Success
// is RESULT_OK with no detail.
struct Failure {
  ResultCode code = RESULT_OK;
  std::string detail;

  bool ok() const { return code == RESULT_OK; }
  // The detail, or the code's own words when the failure left none.
  std::string Words() const { return detail.empty() ? std::string(DescribeResult(code)) : detail; }
};

}  // namespace quorvex
