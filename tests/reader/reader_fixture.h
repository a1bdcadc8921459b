// An archive written to a scratch folder and opened by a reader whose base directory is the
// folder's "out" subfolder (not created in advance).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "harness/entry_info.h"
#include "platform/text.h"
#include "reader/archive_reader.h"
#include "reader/entry_stream.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex::test {

inline std::u16string U16(const std::filesystem::path& path) {
  return platform::Utf16FromUtf8(path.string());
}

class OpenedArchive {
 public:
  explicit OpenedArchive(const Bytes& archive) {
    WriteFileBytes(dir / "archive.zip", archive);
    openResult = OpenArchive(*reader, U16(dir / "archive.zip"), U16(dir / "out"));
  }
  explicit OpenedArchive(const TestArchive& archive) : OpenedArchive(archive.bytes) {}

  // `relative` is UTF-8, whatever the system's own narrow encoding is.
  std::filesystem::path Out(const std::string& relative = "") const {
    return dir / "out" / std::filesystem::path(std::u8string(relative.begin(), relative.end()));
  }
  DirectoryCursor& Cursor() const { return *reader->directory; }

  ScratchDir dir;
  std::unique_ptr<ArchiveReader> reader = CreateReader();
  ResultCode openResult = RESULT_OK;
};

inline TestEntry Stored(const std::string& name, const std::string& text) {
  TestEntry entry;
  entry.name = name;
  entry.content.assign(text.begin(), text.end());
  return entry;
}

inline TestEntry Deflated(const std::string& name, const Bytes& content) {
  TestEntry entry;
  entry.name = name;
  entry.content = content;
  entry.method = 8;
  return entry;
}

// Random letters from an alphabet of eight: deflate shrinks them by more than half, so a large
// entry of them is decoded while other threads read and write.
inline Bytes CompressibleBytes(size_t count, uint32_t seed) {
  Bytes bytes = RandomBytes(count, seed);
  for (uint8_t& byte : bytes)
    byte = static_cast<uint8_t>('a' + (byte & 7));
  return bytes;
}

}  // namespace quorvex::test
