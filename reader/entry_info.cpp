#include "reader/entry_info.h"

#include <array>

#include "platform/text.h"
#include "zipformat/records.h"
#include "zipformat/time_conversion.h"

namespace quorvex {
namespace {

using platform::IsPathSeparator;

// The inner parent steps, in the order they are tried.
constexpr std::array<std::u16string_view, 4> kInnerParentSteps{u"\\..\\", u"\\../", u"/../",
                                                               u"/..\\"};

int32_t LoadSigned32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<int32_t>(zip::LoadLittleEndian(bytes.data() + at, 4));
}

}  // namespace

std::u16string_view CleanEntryName(std::u16string_view name) {
  for (;;) {
    if (name.size() >= 2 && name[1] == u':') {
      name.remove_prefix(2);
    } else if (!name.empty() && IsPathSeparator(name[0])) {
      name.remove_prefix(1);
    } else if (name.size() >= 3 && name[0] == u'.' && name[1] == u'.' && IsPathSeparator(name[2])) {
      name.remove_prefix(3);
    } else {
      bool skipped = false;
      for (const std::u16string_view step : kInnerParentSteps) {
        if (const size_t at = name.find(step); at != std::u16string_view::npos) {
          name.remove_prefix(at + step.size());
          skipped = true;
          break;
        }
      }
      if (!skipped) return name;
    }
  }
}

bool HasParentStep(std::u16string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsPathSeparator(path[end]))
      ++end;
    if (path.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}

uint32_t AttributesFromExternal(uint32_t versionMadeBy, uint32_t externalAttributes) {
  const auto host = static_cast<uint8_t>(versionMadeBy >> 8);
  if (zip::HostHasDosAttributes(host)) return externalAttributes & zip::kDosAttributeMask;
  constexpr uint32_t kUnixDirectoryBit = 1u << 30;
  uint32_t attributes = platform::kAttributeArchive;
  if ((externalAttributes & zip::kModeOwnerWrite) == 0) {
    attributes |= platform::kAttributeReadOnly;
  }
  if (externalAttributes & kUnixDirectoryBit) attributes |= platform::kAttributeDirectory;
  return attributes;
}

platform::FileTime FileTimeFromLocalDos(uint32_t dosDateTime) {
  return platform::LocalFileTimeToFileTime(FileTimeFromDosDateTime(
      static_cast<uint16_t>(dosDateTime >> 16), static_cast<uint16_t>(dosDateTime)));
}

void ApplyExtendedTimestamp(std::span<const uint8_t> extra, EntryInfo& info) {
  namespace ut = zip::extended_timestamp;
  constexpr size_t kHeader = zip::extra_block::kHeaderSize;
  constexpr size_t kTimeSize = 4;
  // Tag "UT" as stored: its little-endian value.
  constexpr uint8_t kTagLow = ut::kTag & 0xFF, kTagHigh = ut::kTag >> 8;
  for (size_t pos = 0; pos + kHeader < extra.size();
       pos += kHeader + zip::LoadLittleEndian(&extra[pos + 2], 2)) {
    if (extra[pos] != kTagLow || extra[pos + 1] != kTagHigh) continue;
    const uint8_t flags = extra[pos + kHeader];
    size_t q = pos + kHeader + 1;
    const std::array<std::pair<uint8_t, platform::FileTime*>, 3> times{
        {{ut::kModificationPresent, &info.modificationTime},
         {ut::kAccessPresent, &info.accessTime},
         {ut::kCreationPresent, &info.creationTime}}};
    for (const auto& [bit, time] : times) {
      if ((flags & bit) == 0) continue;
      if (q + kTimeSize > extra.size()) break;  // announced but not held
      *time = FileTimeFromUnixTime(LoadSigned32(extra, q));
      q += kTimeSize;
    }
    return;  // only the first block counts
  }
}

}  // namespace quorvex
