#include "quorvex/status.h"

#include "quorvex/version.h"

namespace quorvex {

std::string_view ResultName(Result result) {
  switch (result) {
    case Result::kOk:
      return "RESULT_OK";
    case Result::kNoFile:
      return "RESULT_NO_FILE";
    case Result::kWriteFailed:
      return "RESULT_WRITE_FAILED";
    case Result::kBadLocalHeader:
      return "RESULT_BAD_LOCAL_HEADER";
    case Result::kExtraUnreadable:
      return "RESULT_EXTRA_UNREADABLE";
    case Result::kWrongPassword:
      return "RESULT_WRONG_PASSWORD";
    case Result::kBadArguments:
      return "RESULT_BAD_ARGUMENTS";
    case Result::kEarlierFailure:
      return "RESULT_EARLIER_FAILURE";
    case Result::kAlreadyClosed:
      return "RESULT_ALREADY_CLOSED";
    case Result::kBadState:
      return "RESULT_BAD_STATE";
    case Result::kSeekFailed:
      return "RESULT_SEEK_FAILED";
    case Result::kCodecFailed:
      return "RESULT_CODEC_FAILED";
    case Result::kExists:
      return "RESULT_EXISTS";
    case Result::kCancelled:
      return "RESULT_CANCELLED";
  }
  return "RESULT_UNKNOWN";
}

std::string Status::ToString() const {
  if (ok()) return "ok";
  return std::string(ResultName(result_)) + ": " + message_;
}

std::string_view LibraryVersion() {
  return kVersionString;
}

}  // namespace quorvex
