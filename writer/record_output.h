// How the writer puts header bytes out: the fixed part one byte per output call, each variable
// part (name, extra field) in one call. Every call is checked, so a header that does not reach the
// file in full is always noticed.
#pragma once

#include <cstdint>
#include <span>

#include "writer/archive_writer.h"

namespace quorvex {

// False when any byte did not reach the output.
inline bool WriteFixedBytes(ArchiveWriter& writer, std::span<const uint8_t> bytes) {
  bool ok = true;
  for (const uint8_t& byte : bytes)
    ok = (WriteOutput(writer, &byte, 1) == 1) && ok;
  return ok;
}

// Skipped when empty; false when the call wrote fewer bytes than asked.
inline bool WriteVariablePart(ArchiveWriter& writer, const uint8_t* bytes, uint32_t length) {
  return length == 0 || WriteOutput(writer, bytes, length) == length;
}

// A header of an entry: its fixed part, then the entry's name and the given extra field.
inline bool WriteEntryRecord(ArchiveWriter& writer, std::span<const uint8_t> fixed,
                             const EntryHeader& entry, const uint8_t* extra, uint32_t extraLength) {
  return WriteFixedBytes(writer, fixed) &&
         WriteVariablePart(writer, reinterpret_cast<const uint8_t*>(entry.name.data()),
                           entry.nameLength) &&
         WriteVariablePart(writer, extra, extraLength);
}

}  // namespace quorvex
