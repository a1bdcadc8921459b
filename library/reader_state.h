// The public Reader's state, for the library's files that reach an open archive's core reader
// (a raw copy of its entries into a Writer, the Editor).
#pragma once

#include <filesystem>
#include <memory>

#include "library/running_call.h"
#include "quorvex/reader.h"
#include "reader/archive_reader.h"

namespace quorvex {

struct Reader::State : library::CallState<Reader::State> {
  std::unique_ptr<ArchiveReader> reader;  // none once closed
  std::filesystem::path archive;
  std::filesystem::path base;  // absolute
  Options options;

  static constexpr bool kEachCallIsAJob = true;
  void CloseNow() {
    if (reader) CloseReader(*reader);
    reader.reset();
  }
};

}  // namespace quorvex
