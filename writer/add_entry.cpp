// Placeholder until adding entries lands.
#include "writer/archive_writer.h"

namespace quorvex {

ResultCode AddEntry(ArchiveWriter& writer, const char16_t* name, const char16_t* sourcePath) {
  if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
  if (writer.closed) return RESULT_ALREADY_CLOSED;
  if (name == nullptr || *name == 0 || sourcePath == nullptr) return RESULT_BAD_ARGUMENTS;
  return RESULT_NO_FILE;
}

}  // namespace quorvex
