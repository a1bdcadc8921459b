// The public Reader's state, for the library's files that reach an open archive's core reader
// (a raw copy of its entries into a Writer, the Editor).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "library/running_call.h"
#include "quorvex/reader.h"
#include "reader/archive_reader.h"

namespace quorvex {

// A directory entry extracted, waiting for its permissions, owner and times.
struct DeferredDirectory {
  std::filesystem::path base;  // as given to the core's ExtractEntry
  std::filesystem::path path;
  EntryDetails details;
};

// What the readers that ShareWith made from one another share about their extraction.
struct SharedExtraction {
  std::mutex lock;  // guards both
  std::vector<DeferredDirectory> directories;
  // The archive's link entries, read when the first link entry is extracted.
  std::shared_ptr<const LinkEntries> links;
};

struct Reader::State : library::CallState<Reader::State> {
  std::unique_ptr<ArchiveReader> reader;  // none once closed
  std::filesystem::path archive;
  std::filesystem::path base;  // absolute
  Options options;
  std::shared_ptr<SharedExtraction> shared = std::make_shared<SharedExtraction>();

  static constexpr bool kEachCallIsAJob = true;
  void CloseNow() {
    if (reader) CloseReader(*reader);
    reader.reset();
  }
};

}  // namespace quorvex
