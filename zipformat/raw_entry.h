// One entry of an archive as bytes, for a copy into another archive that neither decodes nor
// re-encodes it: where its local record lies in the file, and its central header as stored.
//
// Invariants (the reader that describes an entry so has checked them, as for any extraction):
// - The local record is [localStart, localStart + localHeader.size() + dataLength +
//   descriptorLength) of the file: the local header, the data as stored (encryption header
//   included) and, when the local flags announce one, the data descriptor that follows it.
// - The record shares no byte with another entry's record or with the central directory.
// - `central` is the whole central header: its fixed part, the name, the extra field and the
//   comment, with lengths that agree with its fixed fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zipformat/records.h"

namespace quorvex::zip {

struct RawEntry {
  uint64_t localStart = 0;           // file offset of the local header's signature
  std::vector<uint8_t> localHeader;  // the local header: its fixed part, name and extra field
  uint64_t dataLength = 0;           // the data as stored (the compressed size)
  // The data descriptor's length (12 to 24 bytes). When the flags announce a descriptor that
  // cannot be found behind the data, 0 with `descriptorMissing`: a copy writes one.
  uint32_t descriptorLength = 0;
  bool descriptorMissing = false;
  // What a descriptor holds: the CRC-32 and the uncompressed size (the compressed one is
  // `dataLength`), 8 bytes wide when the local header has a Zip64 block.
  uint32_t crc = 0;
  uint64_t uncompressedSize = 0;
  bool wideDescriptor = false;
  std::vector<uint8_t> central;  // the central header: fixed part, name, extra field, comment

  uint64_t RecordLength() const { return localHeader.size() + dataLength + descriptorLength; }
};

// The data descriptor's signature, which most writers (not all) put in front of it.
inline constexpr uint32_t kDataDescriptorSignature = 0x08074B50;

// The extra field's blocks: a 2-byte tag, a 2-byte length, then that many bytes.
struct ExtraBlockView {
  uint16_t tag = 0;
  size_t start = 0;   // of the block's header in the field
  size_t length = 0;  // of the whole block, header included
};

// The blocks of an extra field in order. False when a block runs past the field's end (the bytes
// from there on are not blocks); `blocks` then holds those before it.
inline bool SplitExtraField(std::span<const uint8_t> extra, std::vector<ExtraBlockView>& blocks) {
  blocks.clear();
  size_t at = 0;
  while (at + extra_block::kHeaderSize <= extra.size()) {
    const auto tag = static_cast<uint16_t>(LoadLittleEndian(&extra[at], 2));
    const size_t length = extra_block::kHeaderSize + LoadLittleEndian(&extra[at + 2], 2);
    if (length > extra.size() - at) return false;
    blocks.push_back({tag, at, length});
    at += length;
  }
  return at == extra.size();
}

}  // namespace quorvex::zip
