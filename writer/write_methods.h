// The methods the writer compresses with besides deflate, by number: their level ranges, what
// their entries need in the version and flag fields, and the factory of their encoder where this
// build has one. Creating a writer, choosing the method of an entry and starting its encoder all
// read this one table.
#pragma once

#include <cstdint>

#include "writer/archive_writer.h"
#include "writer/encoder.h"

namespace quorvex {

struct WriteMethodRow {
  uint16_t method = 0;
  const char* name = "";
  int lowestLevel = 0;
  int highestLevel = 0;
  int defaultLevel = 0;  // the library's own default
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;                    // general-purpose bits every entry of the method carries
  EncoderFactory makeEncoder = nullptr;  // null where this build cannot write the method
};

// The row of `method` (bzip2, LZMA, xz, Zstandard); null for any other, deflate and stored
// included, and for a method this build has no encoder for.
const WriteMethodRow* FindWriteMethod(uint16_t method);

// Compresses the entry source by `header.method` (a method of FindWriteMethod) at
// `writer.source.options->methodLevel` (0: the method's default), writing at the output's
// position, and sets the method's flags and version in `header`.
// Return values: RESULT_OK (a source that failed to read is the caller's to find, as for
// deflate); RESULT_WRITE_FAILED (the output failed); RESULT_CODEC_FAILED (the codec failed).
ResultCode EncodeEntryData(ArchiveWriter& writer, EntryHeader& header);

}  // namespace quorvex
