// A minimal independent reading of an archive for the writer's tests: the end record, the central
// headers, the local header each one points at, and the entry data inflated with zlib.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quorvex::test {

// ParseArchive starts from the end record, walks the central headers it counts, and has ParseLocal
// read the entry at each recorded offset, so every CentralView carries its matching LocalView.
// EntryContents then works on that parsed copy and no longer needs the file. Mismatches are EXPECT
// failures: they mark the test as failed but do not stop the parse. Sizes and offsets are taken
// from the 32-bit fields as they stand, without interpreting a Zip64 block.
struct LocalView {
  uint16_t versionNeeded, flags, method, time, date;
  uint32_t crc, compressedSize, uncompressedSize;
  std::string name;
  Bytes extra;
  Bytes data;  // as stored
};

struct CentralView {
  uint16_t versionMadeBy, versionNeeded, flags, method, time, date;
  uint32_t crc, compressedSize, uncompressedSize;
  uint16_t commentLength, diskStart, internalAttributes;
  uint32_t externalAttributes, localHeaderOffset;
  std::string name;
  Bytes extra;
  LocalView local;
};

struct ArchiveView {
  uint32_t directoryOffset = 0, directorySize = 0;
  uint16_t entriesOnDisk = 0, totalEntries = 0;
  std::vector<CentralView> entries;
};

// dataSize comes from the central header; the local header's own sizes are only recorded, so a
// test can still see the two disagree.
inline LocalView ParseLocal(const Bytes& file, size_t at, uint32_t dataSize) {
  EXPECT_EQ(Le32(file, at), 0x04034B50u) << "local header at " << at;
  // The braces fill the members in declaration order, so reordering the struct would silently swap
  // values of the same width.
  LocalView local{Le16(file, at + 4),
                  Le16(file, at + 6),
                  Le16(file, at + 8),
                  Le16(file, at + 10),
                  Le16(file, at + 12),
                  Le32(file, at + 14),
                  Le32(file, at + 18),
                  Le32(file, at + 22),
                  {},
                  {},
                  {}};
  // With a 5-byte name and 9 bytes of extra, the data starts 30 + 5 + 9 = 44 bytes after the
  // header.
  const uint16_t n = Le16(file, at + 26), m = Le16(file, at + 28);
  local.name.assign(file.begin() + at + 30, file.begin() + at + 30 + n);
  local.extra.assign(file.begin() + at + 30 + n, file.begin() + at + 30 + n + m);
  const size_t data = at + 30 + n + m;
  local.data.assign(file.begin() + data, file.begin() + data + dataSize);
  return local;
}

// Parses the whole archive; the end record must be the file's last 22 bytes (no comment).
inline ArchiveView ParseArchive(const Bytes& file) {
  ArchiveView view;
  const size_t end = file.size() - 22;
  EXPECT_EQ(Le32(file, end), 0x06054B50u);
  view.entriesOnDisk = Le16(file, end + 8);
  view.totalEntries = Le16(file, end + 10);
  view.directorySize = Le32(file, end + 12);
  view.directoryOffset = Le32(file, end + 16);
  // The directory must end exactly where the end record begins: two 67-byte headers from offset 0
  // give 134 in a 156-byte file.
  EXPECT_EQ(size_t{view.directoryOffset} + view.directorySize, end);
  size_t at = view.directoryOffset;
  for (uint16_t i = 0; i < view.totalEntries; ++i) {
    EXPECT_EQ(Le32(file, at), 0x02014B50u) << "central header " << i;
    CentralView entry{Le16(file, at + 4),
                      Le16(file, at + 6),
                      Le16(file, at + 8),
                      Le16(file, at + 10),
                      Le16(file, at + 12),
                      Le16(file, at + 14),
                      Le32(file, at + 16),
                      Le32(file, at + 20),
                      Le32(file, at + 24),
                      Le16(file, at + 32),
                      Le16(file, at + 34),
                      Le16(file, at + 36),
                      Le32(file, at + 38),
                      Le32(file, at + 42),
                      {},
                      {},
                      {}};
    // These lengths are not kept as fields; the sizes of name and extra stand for them.
    const uint16_t n = Le16(file, at + 28), m = Le16(file, at + 30);
    entry.name.assign(file.begin() + at + 46, file.begin() + at + 46 + n);
    entry.extra.assign(file.begin() + at + 46 + n, file.begin() + at + 46 + n + m);
    entry.local = ParseLocal(file, entry.localHeaderOffset, entry.compressedSize);
    view.entries.push_back(entry);
    // The entry comment is not stored but must be stepped over, or the next signature check would
    // read inside it.
    at += 46 + n + m + entry.commentLength;
  }
  return view;
}

// The entry's bytes: stored as they are, or inflated (raw deflate).
inline Bytes EntryContents(const CentralView& entry) {
  if (entry.method == 0) return entry.local.data;
  // The spare byte keeps the buffer non-empty for an empty entry, and lets a stream that yields
  // 301 bytes where 300 were declared show its true length.
  Bytes out(entry.uncompressedSize + 1);
  z_stream stream{};
  // Negative window bits tell zlib to expect no zlib header or trailer.
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  Bytes input = entry.local.data;
  stream.next_in = input.data();
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << entry.name;
  EXPECT_EQ(stream.avail_in, 0u) << "the stream ends exactly at the compressed size";
  // Sized by what was really inflated, not by the declared size.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

}  // namespace quorvex::test
