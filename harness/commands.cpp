#include "harness/commands.h"

#include "harness/archive_api.h"

namespace quorvex {

void OnBtnZipClicked() {
  ArchiveHandle* handle = CreateWriter();
  AddEntry(handle, u"znsimple.jpg", u"simple.jpg");
  AddEntry(handle, u"znsimple.txt", u"simple.txt");
  CloseArchive(handle);
}

void OnBtnUnzipClicked() {
  ArchiveHandle* handle = OpenReader();
  EntryInfo info;
  const int32_t count = GetEntryInfo(handle, -1, info) == RESULT_OK ? info.index : 0;
  for (int32_t i = 0; i < count; ++i) {
    // Only these three are reset; the other fields keep what the last query left.
    info.index = 0;
    info.name[0] = 0;
    info.uncompressedSize = 0;
    GetEntryInfo(handle, i, info);
    // Attempted even when the query failed: it then gets the empty name from the reset.
    ExtractEntry(handle, i, info.name);
  }
  CloseArchive(handle);
}

}  // namespace quorvex
