/*
 * Adapts the core reader and writer to calls with fixed UTF-16 buffers and signed indices. Each
 * call checks its arguments, converts the text, and then hands over to the core. The reader calls
 * clear reader.failure first and leave a reason there when they refuse; the writer call returns
 * only a code. ExtractEntry goes through GetEntryInfo, so an entry whose name does not fit is not
 * extracted either.
 */
#include "harness/entry_info.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/text.h"

namespace quorvex {
namespace {

constexpr size_t kMaxUnits = kMaxPath - 1;  // without the terminator

// Reads at most `limit` units, so a result as long as `limit` means no terminator was found.
// `text` must not be null, and the view borrows it.
std::u16string_view TerminatedView(const char16_t* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != 0)
    ++length;
  return {text, length};
}

// Clamps, since a plain cast would turn 4 GiB + 1 into 1.
uint32_t Saturated32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// A path taken as it stands, not below the base directory: a leading separator or a drive.
bool IsAbsolute(std::u16string_view path) {
  return (!path.empty() && platform::IsPathSeparator(path[0])) ||
         (path.size() >= 2 && path[1] == u':');
}

ResultCode Fail(ArchiveReader& reader, ResultCode result, std::string reason) {
  reader.failure = {result, std::move(reason)};
  return result;
}

}  // namespace

ResultCode GetEntryInfo(ArchiveReader& reader, int32_t index, EntryInfo& info) {
  reader.failure = {};
  if (!reader.directory) return Fail(reader, RESULT_BAD_STATE, "no archive is open");
  const uint64_t count = EntryCount(reader);
  // The test for index >= 0 keeps -1 out of the unsigned comparison, where it would become a huge
  // number and be refused. With 3 entries, -1 to 2 pass.
  if (index < -1 || (index >= 0 && uint64_t(index) >= count)) {
    return Fail(reader, RESULT_BAD_ARGUMENTS, "no entry has this index");
  }
  if (index == -1) {
    info = EntryInfo{};
    info.index = static_cast<int32_t>(count);
    return RESULT_OK;
  }
  EntryDetails details;
  if (const ResultCode result = DescribeEntry(reader, uint64_t(index), details);
      result != RESULT_OK) {
    return result;
  }
  // Counts bytes before clean-up, so a 300-byte stored name is refused even if its cleaned-up text
  // would fit.
  if (details.storedNameBytes > kMaxUnits) {
    return Fail(reader, RESULT_BAD_LOCAL_HEADER, "the stored name is 260 bytes or longer");
  }
  const std::u16string name = platform::Utf16FromUtf8(details.name);
  if (name.size() > kMaxUnits) {
    return Fail(reader, RESULT_BAD_LOCAL_HEADER, "the Unicode name is 260 units or longer");
  }
  EntryInfo described;
  described.index = index;
  std::copy(name.begin(), name.end(), described.name);
  // The check above leaves room for this: 259 units fill slots 0 to 258, and the terminator takes
  // 259.
  described.name[name.size()] = 0;
  described.attributes = details.attributes;
  described.accessTime = details.times.accessTime;
  described.creationTime = details.times.creationTime;
  described.modificationTime = details.times.modificationTime;
  described.compressedSize = Saturated32(details.compressedSize);
  described.uncompressedSize = Saturated32(details.uncompressedSize);
  info = described;
  return RESULT_OK;
}

ResultCode ExtractEntry(ArchiveReader& reader, int32_t index, const char16_t* pathText) {
  reader.failure = {};
  if (!reader.directory) return Fail(reader, RESULT_BAD_STATE, "no archive is open");
  // -1 must stop here, because GetEntryInfo below would accept it as the count query.
  if (index < 0 || uint64_t(index) >= EntryCount(reader) || pathText == nullptr) {
    return Fail(reader, RESULT_BAD_ARGUMENTS,
                pathText == nullptr ? "no path" : "no entry has this index");
  }
  // The limit is one more than the longest valid path, so that an overlong one can be told apart.
  const std::u16string_view path = TerminatedView(pathText, kMaxPath);
  if (path.size() > kMaxUnits) {
    return Fail(reader, RESULT_BAD_ARGUMENTS, "the path is 260 units or longer");
  }
  // The core refuses a climbing path too, but only after describing the entry; here a bad path is
  // refused first, whatever the entry, as the operation always did.
  const bool absolute = IsAbsolute(path);
  if (!absolute && HasParentStep(platform::Utf8FromUtf16(path))) {
    return Fail(reader, RESULT_BAD_ARGUMENTS, "the path climbs out of the base directory");
  }
  EntryInfo info;
  if (const ResultCode result = GetEntryInfo(reader, index, info); result != RESULT_OK) {
    return result;
  }
  if (!(info.attributes & platform::kAttributeDirectory)) {
    // The target is the base directory, a separator and the path, unless the path stands alone.
    size_t targetUnits = path.size();
    if (!absolute) {
      const std::u16string base =
          platform::Utf16FromUtf8(platform::Utf8FromPath(reader.baseDirectory));
      // A base of 250 units without a trailing separator and a path of 9 make 260, which is
      // refused; a path of 8 just fits.
      targetUnits += base.size() + (base.empty() || platform::IsPathSeparator(base.back()) ? 0 : 1);
    }
    if (targetUnits > kMaxUnits) {
      return Fail(reader, RESULT_NO_FILE, "the target path is 260 units or longer");
    }
  }
  return ExtractEntry(reader, uint64_t(index), platform::PathFromUtf16(path));
}

ResultCode AddEntry(ArchiveWriter& writer, const char16_t* name, const char16_t* sourcePath) {
  // A writer that has both failed and been closed reports the earlier failure. The refusals below
  // leave stickyError alone, so a bad name does not block later entries.
  if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
  if (writer.closed) return RESULT_ALREADY_CLOSED;
  if (name == nullptr || *name == 0) return RESULT_BAD_ARGUMENTS;
  // Names that do not fit the buffers are refused, never cut.
  const std::u16string_view units = TerminatedView(name, kMaxPath);
  if (units.size() > kMaxUnits) return RESULT_BAD_ARGUMENTS;
  const std::string utf8 = platform::Utf8FromUtf16(units);
  // The UTF-8 form can be too long when the units fit: 100 units of three bytes each make 300.
  if (utf8.size() > kMaxUnits || sourcePath == nullptr) return RESULT_BAD_ARGUMENTS;
  return AddEntry(writer, utf8, platform::PathFromUtf16(sourcePath));
}

}  // namespace quorvex
