/*
 * Turns the stored fields of a zip entry into values extraction can use: UTF-8 names and comments,
 * file attributes and Unix modes, times and owner ids. The functions hold no state between calls;
 * each works from the bytes or numbers passed in. Optional data comes from the extra field, a run
 * of tagged blocks that FindExtraBlock searches for the Unicode name, the NTFS times and the owner
 * ids, while the extended timestamp has its own walk. Data that is absent or does not fit its
 * block gives an empty result or leaves the caller's value as it was, so that a fallback can
 * apply.
 */
#include "reader/entry_info.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/text.h"
#include "zipformat/crc32.h"
#include "zipformat/records.h"
#include "zipformat/time_conversion.h"

namespace quorvex {
namespace {

using platform::IsPathSeparator;

// The inner parent steps, in the order they are tried.
constexpr std::array<std::string_view, 4> kInnerParentSteps{"\\..\\", "\\../", "/../", "/..\\"};

// Code page 437 from 0x80 on.
constexpr std::array<char32_t, 128> kCodePage437High{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Checks no bounds: the caller must know that `at + 2` lies within `bytes`.
uint16_t Load16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(zip::LoadLittleEndian(bytes.data() + at, 2));
}

// The data of the first block tagged `tag` in `extra`; none when there is none, or when a block in
// front of it (or it) runs past the field's end.
std::optional<std::span<const uint8_t>> FindExtraBlock(std::span<const uint8_t> extra,
                                                       uint16_t tag) {
  constexpr size_t kHeader = zip::extra_block::kHeaderSize;
  // A tail too short for a block header ends the search without a match.
  for (size_t pos = 0; pos + kHeader <= extra.size();) {
    const size_t length = Load16(extra, pos + 2);
    // Tested before the tag, so a span handed out always lies inside the field, and callers need
    // to check only against the block's own size.
    if (pos + kHeader + length > extra.size()) return std::nullopt;
    if (Load16(extra, pos) == tag) return extra.subspan(pos + kHeader, length);
    pos += kHeader + length;
  }
  return std::nullopt;
}

// The UTF-8 name of a Unicode Path block that belongs to `stored`, if there is one.
std::optional<std::string_view> UnicodePathName(std::span<const uint8_t> stored,
                                                std::span<const uint8_t> extra) {
  namespace up = zip::unicode_path_extra;
  const std::optional<std::span<const uint8_t>> block = FindExtraBlock(extra, up::kTag);
  // The size is tested before the version byte is read; it also covers the checksum read below. A
  // block that ends right at the name offset passes and gives an empty name.
  if (!block || block->size() < up::kNameOffset || (*block)[0] != up::kVersion) {
    return std::nullopt;
  }
  // The block carries the CRC-32 of the name it was made for, taken over all the stored bytes,
  // before DecodeEntryName cuts the name at a zero byte.
  const auto crc = static_cast<uint32_t>(zip::LoadLittleEndian(block->data() + 1, 4));
  if (crc != Crc32Update(0, stored.data(), static_cast<uint32_t>(stored.size()))) {
    return std::nullopt;  // the name was changed after the block was written: stale
  }
  const auto* text = reinterpret_cast<const char*>(block->data() + up::kNameOffset);
  // A view into the extra field, not a copy: it is valid only as long as those bytes are.
  return std::string_view(text, block->size() - up::kNameOffset);
}

// The NTFS block (0x000a): 4 reserved bytes, then attributes of tag (2 bytes), size (2 bytes) and
// data; attribute 1 holds the modification, access and creation times as FILETIME (8 bytes each).
namespace ntfs_extra {
constexpr uint16_t kTag = 0x000A;
constexpr size_t kReserved = 4;
constexpr uint16_t kTimesAttribute = 1;
constexpr size_t kTimesSize = 24;
}  // namespace ntfs_extra

// The older Unix blocks: 0x7855 ("Ux", local form: 16-bit user and group ids) and PKWARE's 0x000d
// (access and modification time, 4 bytes each, then 16-bit user and group ids).
constexpr uint16_t kUnixIdsTag = 0x7855;
constexpr uint16_t kPkwareUnixTag = 0x000D;
constexpr size_t kPkwareUnixIdsOffset = 8;

// A little-endian id of `width` bytes at `at`, when it fits 32 bits.
std::optional<uint32_t> LoadId(std::span<const uint8_t> bytes, size_t at, size_t width) {
  // The width comes from the archive, so it is checked here for every caller. A width of 0 means
  // no id, and more than 8 bytes would not fit the 64-bit value.
  if (width == 0 || width > 8 || at + width > bytes.size()) return std::nullopt;
  const uint64_t value = zip::LoadLittleEndian(bytes.data() + at, static_cast<unsigned>(width));
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Unix times are signed here: FF FF FF FF is -1, one second before 1970, and not a date in 2106.
// The caller checks that 4 bytes are there.
int32_t LoadSigned32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<int32_t>(zip::LoadLittleEndian(bytes.data() + at, 4));
}

}  // namespace

std::string Utf8FromCodePage437(std::string_view bytes) {
  std::string text;
  // A lower bound only: each byte from 0x80 on becomes two or three bytes of UTF-8.
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    // Bytes below 0x80 stand for themselves, control codes included. The others index the table
    // from 0x80: 0x81 is element 1, U+00FC.
    platform::AppendUtf8(text, byte < 0x80 ? char32_t{byte} : kCodePage437High[byte - 0x80]);
  }
  return text;
}

// Tries the sources from the surest to the least sure: a matching Unicode Path block, bytes that
// are valid UTF-8, the UTF-8 flag, the caller's code page, then code page 437. The second value of
// the result is true when the text may not stand exactly for the stored bytes.
DecodedName DecodeEntryName(std::span<const uint8_t> stored, bool utf8Flag,
                            std::span<const uint8_t> extra, platform::CodePage* page) {
  std::string_view bytes(reinterpret_cast<const char*>(stored.data()), stored.size());
  if (const std::optional<std::string_view> unicode = UnicodePathName(stored, extra)) {
    bytes = *unicode;
    utf8Flag = true;
  }
  // The name ends at its first zero byte. Without one, find gives npos and substr keeps the whole
  // name.
  bytes = bytes.substr(0, bytes.find('\0'));
  // Taken as UTF-8 even when the flag is not set. The bytes C3 A9 thus become U+00E9, not the two
  // code page 437 characters U+251C and U+2310.
  if (platform::IsValidUtf8(bytes)) return {std::string(bytes), false};
  // Invalid UTF-8 becomes U+FFFD, one per maximal ill-formed sequence.
  if (utf8Flag) return {platform::ValidUtf8(bytes), true};
  if (page != nullptr) {
    platform::CodePageText decoded = page->Decode(bytes);
    return {std::move(decoded.text), !decoded.exact};
  }
  return {Utf8FromCodePage437(bytes), false};
}

// Follows the order of DecodeEntryName, but without an extra block or a caller's code page, and
// zero bytes stay in the text.
std::string DecodeComment(std::span<const uint8_t> stored, bool utf8Flag) {
  const std::string_view bytes(reinterpret_cast<const char*>(stored.data()), stored.size());
  if (platform::IsValidUtf8(bytes)) return std::string(bytes);
  return utf8Flag ? platform::ValidUtf8(bytes) : Utf8FromCodePage437(bytes);
}

// The length in bytes of a leading drive prefix (one character of the Basic Multilingual Plane and
// a colon), or 0. `name` is valid UTF-8.
size_t DrivePrefixLength(std::string_view name) {
  if (name.empty()) return 0;
  const auto lead = static_cast<uint8_t>(name[0]);
  // The length of the first character, from its UTF-8 lead byte. A four-byte character lies
  // outside the Basic Multilingual Plane and gives 0, so it is no drive letter. "C:" gives a
  // prefix of 2 bytes, C3 A9 3A one of 3.
  const size_t character = lead < 0x80             ? 1
                           : (lead & 0xE0) == 0xC0 ? 2
                           : (lead & 0xF0) == 0xE0 ? 3
                                                   : 0;
  if (character == 0 || name.size() <= character || name[character] != ':') return 0;
  return character + 1;
}

// Strips prefixes until a pass finds nothing more, since removing one can expose another:
// "C:\../x" becomes "\../x", then "../x", then "x". Each pass removes at least one byte, so the
// loop ends. The result is a view into `name` and can be empty.
std::string_view CleanEntryName(std::string_view name) {
  for (;;) {
    if (const size_t drive = DrivePrefixLength(name); drive != 0) {
      name.remove_prefix(drive);
    } else if (!name.empty() && IsPathSeparator(static_cast<unsigned char>(name[0]))) {
      name.remove_prefix(1);
    } else if (name.size() >= 3 && name[0] == '.' && name[1] == '.' &&
               IsPathSeparator(static_cast<unsigned char>(name[2]))) {
      name.remove_prefix(3);
    } else {
      bool skipped = false;
      for (const std::string_view step : kInnerParentSteps) {
        if (const size_t at = name.find(step); at != std::string_view::npos) {
          // Drops everything up to and including the step, not just the folder it would cancel:
          // "a/b/../c" becomes "c", not "a/c".
          name.remove_prefix(at + step.size());
          skipped = true;
          break;
        }
      }
      if (!skipped) return name;
    }
  }
}

bool HasParentStep(std::string_view path) {
  size_t start = 0;
  // `start` may equal the size, which gives an empty last component; past it the loop ends.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsPathSeparator(static_cast<unsigned char>(path[end])))
      ++end;
    // Only a whole component counts: "x/.." matches, "a..b" does not.
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool IsSymbolicLinkEntry(uint32_t versionMadeBy, uint32_t externalAttributes) {
  // The high byte of the version names the host system. The mode is the upper half of the
  // attributes, and the type constants are compared without a shift because they already sit
  // there.
  return !zip::HostHasDosAttributes(static_cast<uint8_t>(versionMadeBy >> 8)) &&
         (externalAttributes & zip::kModeTypeMask) == zip::kModeSymbolicLink;
}

// Hosts with DOS attributes keep theirs, masked. For the others they are derived from the Unix
// mode: no write permission for the owner gives read-only.
uint32_t AttributesFromExternal(uint32_t versionMadeBy, uint32_t externalAttributes) {
  const auto host = static_cast<uint8_t>(versionMadeBy >> 8);
  if (zip::HostHasDosAttributes(host)) return externalAttributes & zip::kDosAttributeMask;
  uint32_t attributes = platform::kAttributeArchive;
  if ((externalAttributes & zip::kModeOwnerWrite) == 0) {
    attributes |= platform::kAttributeReadOnly;
  }
  // Devices, FIFOs and sockets are plain files here: their data is what extraction can keep.
  if ((externalAttributes & zip::kModeTypeMask) == zip::kModeDirectory) {
    attributes |= platform::kAttributeDirectory;
  }
  return attributes;
}

std::optional<uint32_t> UnixPermissions(uint32_t versionMadeBy, uint32_t externalAttributes) {
  const auto host = static_cast<uint8_t>(versionMadeBy >> 8);
  if (zip::HostHasDosAttributes(host)) return std::nullopt;
  constexpr uint32_t kPermissionBits = 0777;
  const uint32_t permissions = (externalAttributes >> 16) & kPermissionBits;
  // All nine bits clear counts as no permissions recorded. A mode of 0100644, stored as
  // 0x81A40000, gives 0644.
  if (permissions == 0) return std::nullopt;
  return permissions;
}

// Adds the set-user-id, set-group-id and sticky bits to what UnixPermissions gives: 0x89ED0000
// yields 04755 here and 0755 there. Those bits alone, without a permission, still give none.
std::optional<uint32_t> UnixModeBits(uint32_t versionMadeBy, uint32_t externalAttributes) {
  if (!UnixPermissions(versionMadeBy, externalAttributes)) return std::nullopt;
  constexpr uint32_t kModeBits = 07777;
  return (externalAttributes >> 16) & kModeBits;
}

platform::FileTime FileTimeFromLocalDos(uint32_t dosDateTime) {
  // The date is the upper 16 bits, the time the lower. DOS times are local and carry no zone,
  // hence the conversion.
  return platform::LocalFileTimeToFileTime(FileTimeFromDosDateTime(
      static_cast<uint16_t>(dosDateTime >> 16), static_cast<uint16_t>(dosDateTime)));
}

// Overwrites only the times the block holds, so the caller can fill `times` with fallback values
// first.
void ApplyExtendedTimestamp(std::span<const uint8_t> extra, EntryTimes& times) {
  namespace ut = zip::extended_timestamp;
  constexpr size_t kHeader = zip::extra_block::kHeaderSize;
  constexpr size_t kTimeSize = 4;
  // Tag "UT" as stored: its little-endian value.
  constexpr uint8_t kTagLow = ut::kTag & 0xFF, kTagHigh = ut::kTag >> 8;
  // Strictly less, so that the flags byte after the header can be read too.
  for (size_t pos = 0; pos + kHeader < extra.size();
       pos += kHeader + zip::LoadLittleEndian(&extra[pos + 2], 2)) {
    if (extra[pos] != kTagLow || extra[pos + 1] != kTagHigh) continue;
    const uint8_t flags = extra[pos + kHeader];
    size_t q = pos + kHeader + 1;
    // The order matters: times are stored one after another in this order and absent ones take no
    // room. With only modification and creation flagged, creation is the second value.
    const std::array<std::pair<uint8_t, platform::FileTime*>, 3> fields{
        {{ut::kModificationPresent, &times.modificationTime},
         {ut::kAccessPresent, &times.accessTime},
         {ut::kCreationPresent, &times.creationTime}}};
    for (const auto& [bit, time] : fields) {
      if ((flags & bit) == 0) continue;
      if (q + kTimeSize > extra.size()) break;  // announced but not held
      *time = FileTimeFromUnixTime(LoadSigned32(extra, q));
      q += kTimeSize;
    }
    return;  // only the first block counts
  }
}

std::optional<EntryTimes> NtfsTimes(std::span<const uint8_t> extra) {
  namespace ntfs = ntfs_extra;
  const std::optional<std::span<const uint8_t>> block = FindExtraBlock(extra, ntfs::kTag);
  if (!block) return std::nullopt;
  constexpr size_t kHeader = zip::extra_block::kHeaderSize;
  for (size_t pos = ntfs::kReserved; pos + kHeader <= block->size();) {
    const size_t length = Load16(*block, pos + 2);
    if (pos + kHeader + length > block->size()) return std::nullopt;
    // A times attribute that is too short is passed over like an unknown one, and the search goes
    // on.
    if (Load16(*block, pos) == ntfs::kTimesAttribute && length >= ntfs::kTimesSize) {
      const uint8_t* times = block->data() + pos + kHeader;
      return EntryTimes{.accessTime = zip::LoadLittleEndian(times + 8, 8),
                        .creationTime = zip::LoadLittleEndian(times + 16, 8),
                        .modificationTime = zip::LoadLittleEndian(times, 8)};
    }
    pos += kHeader + length;
  }
  return std::nullopt;
}

// A zero FILETIME counts as not recorded, so each such time is taken from `fallback` by itself.
void KeepRecordedTimes(EntryTimes& ntfs, const EntryTimes& fallback) {
  if (ntfs.accessTime == 0) ntfs.accessTime = fallback.accessTime;
  if (ntfs.creationTime == 0) ntfs.creationTime = fallback.creationTime;
  if (ntfs.modificationTime == 0) ntfs.modificationTime = fallback.modificationTime;
}

std::optional<UnixOwner> UnixOwnerFromExtra(std::span<const uint8_t> extra) {
  if (const auto block = FindExtraBlock(extra, zip::unix_owner::kTag);
      block && !block->empty() && (*block)[0] == zip::unix_owner::kVersion) {
    // After the version byte come a width and the user id, then a width and the group id. With a
    // user width of 4, the id is at 2, the group's width at 6 and its id at 7. A missing width
    // byte reads as 0, which LoadId refuses.
    const size_t userWidth = block->size() > 1 ? (*block)[1] : 0;
    const std::optional<uint32_t> user = LoadId(*block, 2, userWidth);
    const size_t groupAt = 2 + userWidth;
    const size_t groupWidth = groupAt < block->size() ? (*block)[groupAt] : 0;
    const std::optional<uint32_t> group = LoadId(*block, groupAt + 1, groupWidth);
    // Both ids or neither: when one is missing or exceeds 32 bits, the older blocks are tried.
    if (user && group) return UnixOwner{*user, *group};
  }
  constexpr size_t kShortId = 2;
  for (const auto& [tag, at] :
       {std::pair{kUnixIdsTag, size_t{0}}, std::pair{kPkwareUnixTag, kPkwareUnixIdsOffset}}) {
    const auto block = FindExtraBlock(extra, tag);
    if (!block) continue;
    // A block too short for its ids, such as an empty one, gives none here, and the next tag is
    // tried.
    const std::optional<uint32_t> user = LoadId(*block, at, kShortId);
    const std::optional<uint32_t> group = LoadId(*block, at + kShortId, kShortId);
    if (user && group) return UnixOwner{*user, *group};
  }
  return std::nullopt;
}

}  // namespace quorvex
