/*
 * Reads an icon file's directory: a 6-byte header holding the image count, then 16 bytes per
 * image. ReadIconDirectory tests each range before reading it, since ReadLittleEndian checks no
 * bounds. A wrong header, a cut-off directory or an image outside the file gives nullopt, never a
 * partial list.
 */
#include "tests/app/icon_file.h"

namespace quorvex::test {
namespace {

constexpr size_t HEADER_SIZE = 6;
constexpr size_t ENTRY_SIZE = 16;
constexpr uint16_t TYPE_ICON = 1;
// A width or height byte of 0 stands for the largest size an entry can describe.
constexpr int SIZE_OF_ZERO_BYTE = 256;

uint32_t ReadLittleEndian(std::span<const std::byte> bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    // The bytes 0x2C 0x01 give 0x2C + 0x100 = 300.
    value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  }
  return value;
}

int EntrySize(std::byte stored) {
  int size = static_cast<int>(stored);
  return size == 0 ? SIZE_OF_ZERO_BYTE : size;
}

}  // namespace

std::optional<std::vector<IconImageEntry>> ReadIconDirectory(std::span<const std::byte> file) {
  if (file.size() < HEADER_SIZE) return std::nullopt;
  if (ReadLittleEndian(file, 0, 2) != 0 || ReadLittleEndian(file, 2, 2) != TYPE_ICON) {
    return std::nullopt;
  }
  size_t count = ReadLittleEndian(file, 4, 2);
  if (file.size() < HEADER_SIZE + count * ENTRY_SIZE) return std::nullopt;

  std::vector<IconImageEntry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    size_t at = HEADER_SIZE + i * ENTRY_SIZE;
    IconImageEntry entry;
    entry.width = EntrySize(file[at]);
    entry.height = EntrySize(file[at + 1]);
    entry.bitCount = static_cast<int>(ReadLittleEndian(file, at + 6, 2));
    entry.byteSize = ReadLittleEndian(file, at + 8, 4);
    entry.offset = ReadLittleEndian(file, at + 12, 4);
    // Subtracting avoids a sum that could wrap. In a 100-byte file, offset 90 leaves 10 bytes, so
    // a byteSize of 20 is refused.
    if (entry.offset > file.size() || entry.byteSize > file.size() - entry.offset) {
      return std::nullopt;
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace quorvex::test
