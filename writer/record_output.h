// How the writer puts header bytes out: the fixed part one byte per output call, each variable
// part (name, extra field) in one call. Every call is checked, so a header that does not reach the
// file in full is always noticed. Also the Zip64 block that carries the values a header field
// cannot.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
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

// The values of one header's Zip64 block, in the block's order.
struct Zip64Values {
  std::array<uint64_t, 3> values{};
  uint32_t count = 0;

  // The 32-bit field's value for `value`: itself when it fits and the block is not asked for,
  // else the marker, with the value added to the block.
  uint32_t Add(uint64_t value, bool always) {
    if (!always && value < zip::kZip64Marker32) return static_cast<uint32_t>(value);
    values[count++] = value;
    return zip::kZip64Marker32;
  }
};

// An extra field: the Zip64 block when it has values, then `rest`. Returns its length.
template <size_t N>
uint32_t ComposeExtra(std::array<uint8_t, N>& extra, const Zip64Values& zip64,
                      std::span<const uint8_t> rest) {
  uint32_t length = 0;
  if (zip64.count > 0) {
    const auto dataSize = static_cast<uint16_t>(zip64.count * zip::zip64_extra::kValueSize);
    zip::StoreLittleEndian(&extra[0], 2, zip::zip64_extra::kTag);
    zip::StoreLittleEndian(&extra[2], 2, dataSize);
    length = zip::extra_block::kHeaderSize;
    for (uint32_t i = 0; i < zip64.count; ++i) {
      zip::StoreLittleEndian(&extra[length], zip::zip64_extra::kValueSize, zip64.values[i]);
      length += zip::zip64_extra::kValueSize;
    }
  }
  assert(length + rest.size() <= N);
  std::copy(rest.begin(), rest.end(), extra.begin() + length);
  return length + static_cast<uint32_t>(rest.size());
}

}  // namespace quorvex
