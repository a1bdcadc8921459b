// The outcome of every call that can fail: a result code and a short message in plain words.
//
// Failures are values: no call of the library throws. A default Status is success.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvex/export.h"

namespace quorvex {

// What went wrong. The values of the archive operations' result table are kept, so a code reads
// the same in the library, the command line and a log.
enum class Result : uint32_t {
  kOk = 0x00000000,
  kNoFile = 0x00000200,          // a file cannot be opened or created, or is not an archive
  kWriteFailed = 0x00000400,     // bytes did not reach a file, or a record limit would pass
  kBadLocalHeader = 0x00000700,  // an entry's headers are faulty or unreadable
  kExtraUnreadable = 0x00000800,
  kWrongPassword = 0x00001000,   // encrypted with another password than the one given
  kBadArguments = 0x00010000,    // a name, path, index or level the call cannot take
  kEarlierFailure = 0x00040000,  // the writer refuses entries after a failure it cannot undo
  kAlreadyClosed = 0x00050000,
  kBadState = 0x01000000,  // the object is not open
  kSeekFailed = 0x02000000,
  kCodecFailed = 0x05000000,  // the data cannot be inflated, ends early, or fails its CRC-32
  kExists = 0x10000000,       // the target exists and the options say to fail
  kCancelled = 0x20000000,    // the progress callback asked to stop
};

// "RESULT_NO_FILE", "RESULT_CANCELLED", ...; "RESULT_UNKNOWN" for a value outside the table.
QUORVEX_API std::string_view ResultName(Result result);

class QUORVEX_API Status {
 public:
  // Success.
  Status() = default;
  Status(Result result, std::string message) : result_(result), message_(std::move(message)) {}

  bool ok() const { return result_ == Result::kOk; }
  explicit operator bool() const { return ok(); }
  Result result() const { return result_; }
  // Empty on success; otherwise what failed, e.g. "entry 7: CRC-32 mismatch".
  const std::string& message() const { return message_; }
  // "RESULT_CODEC_FAILED: entry 7: CRC-32 mismatch", or "ok".
  std::string ToString() const;

 private:
  Result result_ = Result::kOk;
  std::string message_;
};

}  // namespace quorvex
