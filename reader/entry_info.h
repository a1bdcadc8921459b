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

// The user and group ids an entry's Unix owner block records.
struct UnixOwner {
  uint32_t user = 0;
  uint32_t group = 0;
};

// Whether a central record's host keeps a Unix mode word whose file type is a symbolic link.
bool IsSymbolicLinkEntry(uint32_t versionMadeBy, uint32_t externalAttributes);
// How an entry is encrypted.
enum class EncryptionScheme : uint8_t { kNone, kTraditional, kAes128, kAes192, kAes256 };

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
  // The times of an NTFS block (0x000a, attribute 1) in the local or central extra field, to the
  // 100 ns: the archive commands prefer them to `times`, which the handle layer reports as
  // described (DOS time, then the extended timestamp).
  std::optional<EntryTimes> ntfsTimes;
  // The owner a Unix owner block records (0x7875, else 0x7855 or the PKWARE Unix block 0x000d).
  std::optional<UnixOwner> owner;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t method = 0;  // what the data is compressed with (an AES entry's method inside)
  uint32_t crc = 0;
  EncryptionScheme encryption = EncryptionScheme::kNone;
  uint16_t aesVersion = 0;  // an AES entry's vendor version: 1 (AE-1) or 2 (AE-2)
  uint32_t flags = 0;       // the central general-purpose flags
  uint32_t versionMadeBy = 0;
  uint32_t externalAttributes = 0;
  std::string comment;  // decoded as the name is; empty when none is stored or it is unreadable

  bool IsDirectory() const { return (attributes & platform::kAttributeDirectory) != 0; }
  // The entry is a symbolic link: its host keeps a Unix mode word whose type is a link, and its
  // data is the link's target.
  bool IsSymbolicLink() const { return IsSymbolicLinkEntry(versionMadeBy, externalAttributes); }
  // The times extraction gives what it makes: the NTFS block's where there is one.
  const EntryTimes& RestoredTimes() const { return ntfsTimes ? *ntfsTimes : times; }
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

// A stored comment as UTF-8 text: as UTF-8 when it is valid or `utf8Flag` says so (invalid
// sequences become U+FFFD), else as code page 437.
std::string DecodeComment(std::span<const uint8_t> stored, bool utf8Flag);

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

// The mode word's permission bits with setuid, setgid and sticky (07777), under the same
// conditions as UnixPermissions.
std::optional<uint32_t> UnixModeBits(uint32_t versionMadeBy, uint32_t externalAttributes);

// The entry's three times from its DOS date and time, taken as local time and shifted to UTC.
platform::FileTime FileTimeFromLocalDos(uint32_t dosDateTime);

// Replaces the times that the first extended-timestamp block of a local extra field carries.
// Only bytes inside `extra` are read: a time that the flags announce but the field does not hold
// keeps its value. A block whose tag and size would be the field's last four bytes is not
// examined; the block's own size is not compared with its flags.
void ApplyExtendedTimestamp(std::span<const uint8_t> extra, EntryTimes& times);

// The three times of the first NTFS block (0x000a) whose attribute 1 holds all of them
// (modification, access, creation as 64-bit FILETIME); none when there is no such block, or a
// block or attribute would run past the field's end.
std::optional<EntryTimes> NtfsTimes(std::span<const uint8_t> extra);

// A time of 0 in an NTFS block means none was recorded: each such time of `ntfs` becomes the
// corresponding one of `fallback`.
void KeepRecordedTimes(EntryTimes& ntfs, const EntryTimes& fallback);

// The owner of the first Unix owner block: 0x7875 (version 1; ids of 1 to 8 bytes, those wider than
// 32 bits refused), else the 16-bit ids of 0x7855 (its local form) or of the PKWARE Unix block
// 0x000d. None when no block holds whole ids.
std::optional<UnixOwner> UnixOwnerFromExtra(std::span<const uint8_t> extra);

}  // namespace quorvex
