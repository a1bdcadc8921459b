#include "quorvex/status.h"

#include "platform/interrupt.h"
#include "quorvex/interrupts.h"

#include "quorvex/version.h"
#include "zipformat/result_code.h"

namespace quorvex {

// The public values are the internal table's, whose names they share.
std::string_view ResultName(Result result) {
  return ResultName(static_cast<ResultCode>(result));
}

std::string Status::ToString() const {
  // A success gives just "ok"; kNoFile with the message "x" gives "RESULT_NO_FILE: x".
  if (ok()) return "ok";
  return std::string(ResultName(result_)) + ": " + message_;
}

std::string_view LibraryVersion() {
  return kVersionString;
}

void RemoveUnfinishedFilesOnInterrupt() {
  platform::InstallInterruptHandlers();
}

}  // namespace quorvex
