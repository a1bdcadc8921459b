// What the reader tells about an entry: the EntryDetails record, and the pure steps that fill it
// from the central record and the extra fields (name decoding and clean-up, attributes by host
// system, DOS and extended timestamps).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/code_pages.h"
#include "platform/file.h"
#include "platform/time.h"

namespace quorvex {

// The times an entry carries, UTC: the DOS time for all three unless an extended timestamp says
// more.
struct EntryTimes {
  platform::FileTime accessTime = 0;
  platform::FileTime creationTime = 0;
  platform::FileTime modificationTime = 0;
};

// What the reader tells about one entry: its central record's values, its name decoded once
// (UTF-8, up to the format's 65,535 bytes) and cleaned up, and its times from the local header.
struct EntryDetails {
  uint64_t index = 0;
  std::string storedName;      // the stored name, decoded (a Unicode Path block wins)
  std::string name;            // cleaned up (CleanEntryName): what extraction joins to its folder
  size_t storedNameBytes = 0;  // the stored name's length in the central header
  // The stored name had bytes that could not be decoded and became U+FFFD: two different stored
  // names may have become the same text.
  bool lossy = false;
  // read-only 0x01, hidden 0x02, system 0x04, directory 0x10, archive 0x20; nothing else
  uint32_t attributes = 0;
  EntryTimes times;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t method = 0;
  uint32_t crc = 0;
  uint32_t flags = 0;  // the central general-purpose flags
  uint32_t versionMadeBy = 0;
  uint32_t externalAttributes = 0;

  bool IsDirectory() const { return (attributes & platform::kAttributeDirectory) != 0; }
};

// A stored name as UTF-8 text. `lossy`: some bytes could not be decoded and became U+FFFD, so two
// different stored names may have become the same text.
struct DecodedName {
  std::string text;
  bool lossy = false;
};

// The bytes as IBM code page 437, in UTF-8: ASCII stays, every byte from 0x80 is its one
// character.
std::string Utf8FromCodePage437(std::string_view bytes);

// Decodes a stored name, up to its first NUL as a C string would be taken:
// - a Unicode Path block (0x7075, version 1) in `extra` whose CRC-32 matches the whole stored name
//   gives the name, as UTF-8;
// - else with `utf8Flag` (general-purpose bit 11), or when the bytes are valid UTF-8, as UTF-8
//   (invalid sequences become U+FFFD: lossy);
// - else as code page 437, so that distinct stored names stay distinct; or in `page` where one is
//   given (lossy unless the page decodes the bytes exactly).
DecodedName DecodeEntryName(std::span<const uint8_t> stored, bool utf8Flag,
                            std::span<const uint8_t> extra, platform::CodePage* page = nullptr);

// Strips what could place an entry outside the extraction folder, repeating until nothing
// changes: a drive prefix ("C:"), a leading separator ('/' or '\\'), a leading ".." component,
// and everything up to and including the first inner ".." component (the four spellings
// "\..\", "\../", "/../", "/..\", tried in that order over the whole remaining text). A drive
// prefix is one character of the Basic Multilingual Plane and a colon.
// Postcondition: the result does not start with a separator, a drive prefix or a ".." component
// and contains no inner ".." component; it may still be ".." or end in a separator and "..",
// which ExtractEntry refuses to join to its base.
std::string_view CleanEntryName(std::string_view name);

// True when `path`, split at '/' and '\\', has a ".." component.
bool HasParentStep(std::string_view path);

// The attribute word from the central record's version-made-by and external attributes: DOS bits
// from the low byte for hosts 0, 7, 11 and 14; for every other host, read-only from a clear
// owner-write bit (bit 23), directory when the mode word's whole type field says directory
// (every other type, devices, FIFOs and sockets included, is a file), and always archive.
uint32_t AttributesFromExternal(uint32_t versionMadeBy, uint32_t externalAttributes);

// The permission bits (0777) of an entry from a host with a Unix mode word; none for a host with
// DOS attributes, or when the mode word has no permission bit set (a writer that left it empty).
std::optional<uint32_t> UnixPermissions(uint32_t versionMadeBy, uint32_t externalAttributes);

// The entry's three times from its DOS date and time, taken as local time and shifted to UTC.
platform::FileTime FileTimeFromLocalDos(uint32_t dosDateTime);

// Replaces the times that the first extended-timestamp block of a local extra field carries.
// Only bytes inside `extra` are read: a time that the flags announce but the field does not hold
// keeps its value. A block whose tag and size would be the field's last four bytes is not
// examined; the block's own size is not compared with its flags.
void ApplyExtendedTimestamp(std::span<const uint8_t> extra, EntryTimes& times);

}  // namespace quorvex
