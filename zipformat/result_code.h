// The result of every public archive operation: 0 is success, every failure one distinct value.
#pragma once

#include <cstdint>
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
};

// The constant's own name ("RESULT_NO_FILE"), or "RESULT_UNKNOWN" for a value outside the table.
std::string_view ResultName(ResultCode code);

}  // namespace quorvex
