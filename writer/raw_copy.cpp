/*
 * Copies entries from one archive into another without recompressing them: the data moves file to
 * file, while the headers are split in memory and rebuilt for the new offset, name or comment.
 * CopyRawEntry composes the headers, writes one record and then adds the entry to writer.entries;
 * CopyRawEntries joins adjacent records that need no rewriting into a single copy and hands the
 * others to CopyRawEntry. Headers are composed before the bytes they describe are written, so a
 * refused change leaves the output untouched. CopyRawBytes moves a bare range and records no
 * entry.
 */
#include "writer/raw_copy.h"

#include <algorithm>
#include <array>
#include <span>

#include "writer/record_output.h"
#include "zipformat/records.h"

namespace quorvex {
namespace {

namespace central = zip::central_header;
namespace local = zip::local_header;

constexpr uint32_t kLargestLength = 0xFFFF;  // of a name, an extra field or a comment

// The three variable parts of a header, split from its bytes.
struct HeaderParts {
  // Views into the split vector, valid only while it lives and is not resized. A local header has
  // no comment, so that part stays empty there.
  std::span<const uint8_t> fixed, name, extra, comment;
};

// The bytes must hold at least the fixed part and the name and extra lengths it states, as subspan
// checks nothing. The comment is whatever remains, not what the comment length field says.
HeaderParts SplitCentral(const std::vector<uint8_t>& bytes) {
  const std::span<const uint8_t> all(bytes);
  const auto field = [&](central::Field f) { return zip::LoadField(all, central::kFields[f]); };
  const size_t nameLength = field(central::kNameLength);
  const size_t extraLength = field(central::kExtraLength);
  HeaderParts parts;
  parts.fixed = all.first(central::kFixedSize);
  parts.name = all.subspan(central::kFixedSize, nameLength);
  parts.extra = all.subspan(central::kFixedSize + nameLength, extraLength);
  parts.comment = all.subspan(central::kFixedSize + nameLength + extraLength);
  return parts;
}

HeaderParts SplitLocal(const std::vector<uint8_t>& bytes) {
  const std::span<const uint8_t> all(bytes);
  const size_t nameLength = zip::LoadField(all, local::kFields[local::kNameLength]);
  HeaderParts parts;
  parts.fixed = all.first(local::kFixedSize);
  parts.name = all.subspan(local::kFixedSize, nameLength);
  parts.extra = all.subspan(local::kFixedSize + nameLength);
  return parts;
}

bool HasNonAscii(std::string_view text) {
  // The mask works whether char is signed or not, since sign extension leaves bit 7 as it was.
  return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

// `bytes` must not be a view into `out`: the insertion may move the storage it points to.
void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendText(std::vector<uint8_t>& out, std::string_view text) {
  Append(out, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The extra field without its Unicode Path blocks, which name the entry's old name. A field that
// is not a sequence of blocks is kept whole: nothing in it can be told apart.
std::vector<uint8_t> WithoutUnicodePath(std::span<const uint8_t> extra) {
  std::vector<zip::ExtraBlockView> blocks;
  if (!zip::SplitExtraField(extra, blocks)) return {extra.begin(), extra.end()};
  std::vector<uint8_t> kept;
  for (const zip::ExtraBlockView& block : blocks) {
    if (block.tag != zip::unicode_path_extra::kTag)
      Append(kept, extra.subspan(block.start, block.length));
  }
  return kept;
}

// Places `offset` in the central header's fields and extra field: in the 32-bit field when it
// fits and was there, else in the Zip64 block, which is widened (or made) to hold it.
bool PlaceOffset(std::array<uint8_t, central::kFixedSize>& fixed, std::vector<uint8_t>& extra,
                 uint64_t offset, std::string& why) {
  const auto field = [&](central::Field f) { return zip::LoadField(fixed, central::kFields[f]); };
  // A field filled with ones means that its real value is in the Zip64 block. The block holds only
  // such values, so these four flags decide what lies where in it.
  const bool sizeInBlock = field(central::kUncompressedSize) == zip::kZip64Marker32;
  const bool compressedInBlock = field(central::kCompressedSize) == zip::kZip64Marker32;
  const bool offsetInBlock = field(central::kLocalHeaderOffset) == zip::kZip64Marker32;
  const bool diskInBlock = field(central::kDiskStart) == zip::kZip64Marker16;
  // The marker value itself does not fit: an offset of exactly 0xFFFFFFFF would be read as a
  // reference to the Zip64 block, hence the strict comparison.
  if (!offsetInBlock && offset < zip::kZip64Marker32) {
    zip::StoreField(fixed, central::kFields[central::kLocalHeaderOffset], offset);
    return true;
  }
  std::vector<zip::ExtraBlockView> blocks;
  const bool split = zip::SplitExtraField(extra, blocks);
  const auto block = std::find_if(blocks.begin(), blocks.end(), [](const zip::ExtraBlockView& b) {
    return b.tag == zip::zip64_extra::kTag;
  });
  // Position of the offset counted from the block's start, tag and length included. With only the
  // uncompressed size saturated it is 4 + 8 = 12; with both sizes it is 4 + 16 = 20.
  const size_t offsetAt =
      zip::extra_block::kHeaderSize +
      zip::zip64_extra::kValueSize * ((sizeInBlock ? 1 : 0) + (compressedInBlock ? 1 : 0));
  if (offsetInBlock) {
    // The reader found the value there, so the block holds it: only the value changes.
    if (block == blocks.end() || block->length < offsetAt + zip::zip64_extra::kValueSize) {
      why = "the Zip64 block lacks the offset";
      return false;
    }
    // The value stays in the block even when the new offset would fit 32 bits, so the extra field
    // keeps its length and the other values keep their places.
    zip::StoreLittleEndian(&extra[block->start + offsetAt], zip::zip64_extra::kValueSize, offset);
    return true;
  }
  // A new or wider block can only be inserted between blocks, and here their boundaries are
  // unknown.
  if (!split) {
    why = "the extra field cannot take a Zip64 block";
    return false;
  }
  // The block's values in their order: the saturated sizes, the offset, the saturated disk.
  std::vector<uint8_t> values;
  const std::span<const uint8_t> old =
      block == blocks.end() ? std::span<const uint8_t>()
                            : std::span<const uint8_t>(extra).subspan(block->start, block->length);
  const size_t sizesLength = offsetAt - zip::extra_block::kHeaderSize;
  // Also taken when there is no old block. That is fine as long as neither size is saturated:
  // `values` then starts with the offset.
  if (old.size() < zip::extra_block::kHeaderSize + sizesLength) {
    if (sizesLength > 0) {
      why = "the Zip64 block lacks the sizes";
      return false;
    }
  } else {
    Append(values, old.subspan(zip::extra_block::kHeaderSize, sizesLength));
  }
  std::array<uint8_t, zip::zip64_extra::kValueSize> value{};
  zip::StoreLittleEndian(value.data(), zip::zip64_extra::kValueSize, offset);
  Append(values, value);
  if (diskInBlock) {
    // The old block had no offset, so its disk number came right after the sizes. In the rebuilt
    // block it moves behind the offset: with no saturated size, from byte 4 to byte 12.
    const size_t diskAt = zip::extra_block::kHeaderSize + sizesLength;
    if (old.size() < diskAt + 4) {
      why = "the Zip64 block lacks the disk number";
      return false;
    }
    Append(values, old.subspan(diskAt, 4));
  }
  std::vector<uint8_t> rebuilt(zip::extra_block::kHeaderSize);
  zip::StoreLittleEndian(&rebuilt[0], 2, zip::zip64_extra::kTag);
  // The length field counts the values without the 4 bytes of tag and length: an offset alone
  // gives 8, in a block of 12 bytes.
  zip::StoreLittleEndian(&rebuilt[2], 2, values.size());
  Append(rebuilt, values);
  // The new block takes the old one's place, or leads the field.
  std::vector<uint8_t> field64;
  const size_t at = block == blocks.end() ? 0 : block->start;
  const size_t skip = block == blocks.end() ? 0 : block->length;
  Append(field64, std::span<const uint8_t>(extra).first(at));
  Append(field64, rebuilt);
  Append(field64, std::span<const uint8_t>(extra).subspan(at + skip));
  // Built apart because `old` and the pieces appended are views into `extra`. After this
  // assignment those views and the block positions no longer apply.
  extra = std::move(field64);
  // The marker tells readers to look in the block, so it is set only once the block holds the
  // offset.
  zip::StoreField(fixed, central::kFields[central::kLocalHeaderOffset], zip::kZip64Marker32);
  const uint32_t needed = field(central::kVersionNeeded);
  // Only the low byte is raised, and never lowered; the high byte is kept as it was.
  if ((needed & 0xFF) < zip::kVersionNeededZip64) {
    zip::StoreField(fixed, central::kFields[central::kVersionNeeded],
                    (needed & 0xFF00) | zip::kVersionNeededZip64);
  }
  return true;
}

// The UTF-8 flag a header takes for a new name: set for any byte beyond ASCII, else as it was.
uint32_t FlagsForName(uint32_t flags, std::string_view name) {
  // The flag is never cleared: a pure ASCII name reads the same with it or without it.
  return HasNonAscii(name) ? (flags | zip::kFlagUtf8) : flags;
}

// The local header of `raw` under its new name.
bool ComposeRenamedLocal(const zip::RawEntry& raw, std::string_view name,
                         std::vector<uint8_t>& header, std::string& why) {
  const HeaderParts parts = SplitLocal(raw.localHeader);
  const std::vector<uint8_t> extra = WithoutUnicodePath(parts.extra);
  if (extra.size() > kLargestLength) {
    why = "the local extra field is too long";
    return false;
  }
  std::array<uint8_t, local::kFixedSize> fixed{};
  std::copy(parts.fixed.begin(), parts.fixed.end(), fixed.begin());
  const auto flags = zip::LoadField(fixed, local::kFields[local::kFlags]);
  zip::StoreField(fixed, local::kFields[local::kFlags], FlagsForName(flags, name));
  // The name's length is not checked here. CopyRawEntry calls ComposeCopiedCentral first, which
  // refuses an empty name or one too long for this 2-byte field.
  zip::StoreField(fixed, local::kFields[local::kNameLength], name.size());
  zip::StoreField(fixed, local::kFields[local::kExtraLength], extra.size());
  header.clear();
  Append(header, fixed);
  AppendText(header, name);
  Append(header, extra);
  return true;
}

// A descriptor in the form most readers expect: its signature, the CRC-32 and both sizes, 8 bytes
// wide when the local header carries a Zip64 block.
std::vector<uint8_t> ComposeDescriptor(const zip::RawEntry& raw) {
  const unsigned width = raw.wideDescriptor ? 8 : 4;
  // 4 + 4 + 2 * 4 = 16 bytes in the narrow form, 4 + 4 + 2 * 8 = 24 in the wide one.
  std::vector<uint8_t> descriptor(4 + 4 + 2 * width);
  zip::StoreLittleEndian(&descriptor[0], 4, zip::kDataDescriptorSignature);
  zip::StoreLittleEndian(&descriptor[4], 4, raw.crc);
  zip::StoreLittleEndian(&descriptor[8], width, raw.dataLength);
  zip::StoreLittleEndian(&descriptor[8 + width], width, raw.uncompressedSize);
  return descriptor;
}

}  // namespace

// Works on copies of the four parts and fills `out` only after every check has passed. On false,
// `out` is unchanged and `why` says what was refused.
bool ComposeCopiedCentral(const zip::RawEntry& raw, uint64_t offset, const CopyChanges& changes,
                          std::vector<uint8_t>& out, std::string& why) {
  const HeaderParts parts = SplitCentral(raw.central);
  std::array<uint8_t, central::kFixedSize> fixed{};
  std::copy(parts.fixed.begin(), parts.fixed.end(), fixed.begin());
  std::vector<uint8_t> extra(parts.extra.begin(), parts.extra.end());
  std::vector<uint8_t> name(parts.name.begin(), parts.name.end());
  std::vector<uint8_t> comment(parts.comment.begin(), parts.comment.end());
  if (changes.name) {
    name.assign(changes.name->begin(), changes.name->end());
    extra = WithoutUnicodePath(extra);
    const auto flags = zip::LoadField(fixed, central::kFields[central::kFlags]);
    zip::StoreField(fixed, central::kFields[central::kFlags], FlagsForName(flags, *changes.name));
  }
  if (changes.comment) comment.assign(changes.comment->begin(), changes.comment->end());
  // Runs before the length checks because it can lengthen the extra field. A field of 65,530 bytes
  // that gains a 12-byte block would be 65,542 long and is refused below.
  if (!PlaceOffset(fixed, extra, offset, why)) return false;
  if (name.empty() || name.size() > kLargestLength) {
    why = name.empty() ? "the name is empty" : "the name is longer than 65,535 bytes";
    return false;
  }
  if (extra.size() > kLargestLength || comment.size() > kLargestLength) {
    why = extra.size() > kLargestLength ? "the extra field would pass 65,535 bytes"
                                        : "the comment is longer than 65,535 bytes";
    return false;
  }
  // The fixed part still carries the source's lengths. All three are stored again from the final
  // parts, which SplitCentral later relies on to find the name.
  zip::StoreField(fixed, central::kFields[central::kNameLength], name.size());
  zip::StoreField(fixed, central::kFields[central::kExtraLength], extra.size());
  zip::StoreField(fixed, central::kFields[central::kCommentLength], comment.size());
  out.resize(fixed.size() + name.size() + extra.size() + comment.size());
  auto at = std::copy(fixed.begin(), fixed.end(), out.begin());
  at = std::copy(name.begin(), name.end(), at);
  at = std::copy(extra.begin(), extra.end(), at);
  std::copy(comment.begin(), comment.end(), at);
  return true;
}

ResultCode CopyRawEntry(ArchiveWriter& writer, platform::File& source, const zip::RawEntry& raw,
                        const CopyChanges& changes) {
  if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
  if (writer.closed) return RESULT_ALREADY_CLOSED;
  if (!writer.output.IsOpen()) return RESULT_BAD_STATE;
  EntryHeader header;
  // Taken before anything is written, so it is where the local header will start.
  header.localHeaderOffset = WritePosition(writer);
  std::string why;
  if (!ComposeCopiedCentral(raw, header.localHeaderOffset, changes, header.copiedCentral, why)) {
    return RESULT_BAD_ARGUMENTS;
  }
  std::vector<uint8_t> renamed;
  if (changes.name && !ComposeRenamedLocal(raw, *changes.name, renamed, why)) {
    return RESULT_BAD_ARGUMENTS;
  }
  const std::vector<uint8_t>& localHeader = changes.name ? renamed : raw.localHeader;
  // The local header comes from memory (it was read to be checked); the data and descriptor move
  // file to file.
  const uint64_t dataStart = raw.localStart + raw.localHeader.size();
  // The && chain fixes the order of the record: local header, data with any descriptor it had,
  // then a composed descriptor where one was missing. The first step that fails stops the rest.
  const bool ok =
      WriteVariablePart(writer, localHeader.data(), static_cast<uint32_t>(localHeader.size())) &&
      writer.output.CopyFrom(source, dataStart, raw.dataLength + raw.descriptorLength) &&
      (!raw.descriptorMissing || [&] {
        const std::vector<uint8_t> descriptor = ComposeDescriptor(raw);
        return WriteVariablePart(writer, descriptor.data(),
                                 static_cast<uint32_t>(descriptor.size()));
      }());
  if (!ok) {
    ResynchroniseAfterFailure(writer);
    return RESULT_WRITE_FAILED;
  }
  // The name is taken from the composed header, so it is the new one after a rename. It is copied
  // out before the header is moved into the list.
  const HeaderParts parts = SplitCentral(header.copiedCentral);
  header.name.assign(parts.name.begin(), parts.name.end());
  header.nameLength = static_cast<uint32_t>(parts.name.size());
  writer.entries.push_back(std::move(header));
  return RESULT_OK;
}

// `changes` is read with the same index as `raws`, so it must be at least as long. `copied` counts
// the entries finished so far, also on failure, where it is the index of the entry or run that did
// not complete.
ResultCode CopyRawEntries(ArchiveWriter& writer, platform::File& source,
                          std::span<const zip::RawEntry> raws, std::span<const CopyChanges> changes,
                          size_t& copied) {
  copied = 0;
  // A changed comment does not stop an entry from joining a run, as it touches only the central
  // header. A new name alters the local header, and a missing descriptor adds bytes to the record.
  const auto plain = [&](size_t i) { return !changes[i].name && !raws[i].descriptorMissing; };
  while (copied < raws.size()) {
    if (!plain(copied)) {
      if (const ResultCode one = CopyRawEntry(writer, source, raws[copied], changes[copied]);
          one != RESULT_OK) {
        return one;
      }
      ++copied;
      continue;
    }
    if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
    if (writer.closed) return RESULT_ALREADY_CLOSED;
    if (!writer.output.IsOpen()) return RESULT_BAD_STATE;
    // The run: plain records, each starting where the one before it ends.
    size_t end = copied + 1;
    // For records at 0 (100 bytes long), 100 (50 long) and 200, the run takes the first two and
    // copies 150 bytes at once; the third starts the next run.
    while (end < raws.size() && plain(end) &&
           raws[end].localStart == raws[end - 1].localStart + raws[end - 1].RecordLength()) {
      ++end;
    }
    std::vector<EntryHeader> headers(end - copied);
    uint64_t offset = WritePosition(writer);
    std::string why;
    for (size_t i = copied; i < end; ++i) {
      EntryHeader& header = headers[i - copied];
      header.localHeaderOffset = offset;
      // All headers of the run are composed before any of its bytes are copied, so one refused
      // entry leaves the whole run unwritten.
      if (!ComposeCopiedCentral(raws[i], offset, changes[i], header.copiedCentral, why)) {
        return RESULT_BAD_ARGUMENTS;
      }
      const HeaderParts parts = SplitCentral(header.copiedCentral);
      header.name.assign(parts.name.begin(), parts.name.end());
      header.nameLength = static_cast<uint32_t>(parts.name.size());
      // Predicts where the next record will land. The run is copied unchanged, so the records keep
      // their distances from each other.
      offset += raws[i].RecordLength();
    }
    const uint64_t start = raws[copied].localStart;
    // Nothing has been written since `offset` was first set, so the difference is the sum of the
    // run's record lengths.
    if (!writer.output.CopyFrom(source, start, offset - WritePosition(writer))) {
      ResynchroniseAfterFailure(writer);
      return RESULT_WRITE_FAILED;
    }
    // Entries are listed only once the whole run is in the output; after a failed copy none of
    // them is.
    for (EntryHeader& header : headers)
      writer.entries.push_back(std::move(header));
    copied = end;
  }
  return RESULT_OK;
}

ResultCode CopyRawBytes(ArchiveWriter& writer, platform::File& source, uint64_t offset,
                        uint64_t length) {
  if (writer.stickyError != RESULT_OK) return RESULT_EARLIER_FAILURE;
  if (writer.closed) return RESULT_ALREADY_CLOSED;
  if (!writer.output.IsOpen()) return RESULT_BAD_STATE;
  // A length of zero succeeds without touching the source, but only after the writer's state has
  // been checked.
  if (length > 0 && !writer.output.CopyFrom(source, offset, length)) {
    ResynchroniseAfterFailure(writer);
    return RESULT_WRITE_FAILED;
  }
  return RESULT_OK;
}

}  // namespace quorvex
