/*
 * Strings the handle calls into two fixed sequences, carrying on past failures.
 */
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
  // A failed count query gives 0, so no entry is visited.
  const int32_t count = GetEntryInfo(handle, -1, info) == RESULT_OK ? info.index : 0;
  ExtractEveryEntry(handle, count, info);
  CloseArchive(handle);
}

}  // namespace quorvex
