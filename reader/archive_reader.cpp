// Placeholder until the reader lands: every operation reports that nothing can be read.
#include "reader/archive_reader.h"

namespace quorvex {

std::unique_ptr<ArchiveReader> CreateReader() {
  return std::make_unique<ArchiveReader>();
}

ResultCode OpenArchive(ArchiveReader&, std::u16string_view, std::u16string_view) {
  return RESULT_NO_FILE;
}

ResultCode GetEntryInfo(ArchiveReader&, int32_t, EntryInfo&) {
  return RESULT_BAD_ARGUMENTS;
}

ResultCode ExtractEntry(ArchiveReader&, int32_t, const char16_t*) {
  return RESULT_BAD_ARGUMENTS;
}

ResultCode CloseReader(ArchiveReader&) {
  return RESULT_OK;
}

void ReleaseReader(std::unique_ptr<ArchiveReader>) {}

}  // namespace quorvex
