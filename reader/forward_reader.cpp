/*
 * Walks a ZIP archive from start to end through one sliding buffer, without seeking back. Next
 * parses a local header and leaves the buffer at the entry's data; ReadData must then use up that
 * data, and any descriptor, before Next is called again. How the data's end is found depends on
 * the method, the descriptor flag and the stated size. Content passes through Deliver, which keeps
 * the running CRC-32. Each parsed header is recorded in walked_, and once Next reports no more,
 * CheckDirectory compares that list with the central directory, which starts where Next stopped.
 */
#include "reader/forward_reader.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/file.h"
#include "reader/central_directory.h"
#include "reader/methods.h"
#include "zipformat/crc32.h"
#include "zipformat/records.h"

namespace quorvex {
namespace {

namespace local = zip::local_header;
namespace central = zip::central_header;
namespace descriptor = zip::data_descriptor;

// The stream is read in pieces of this size; a header with its name and extra field (at most
// 30 + 2 * 65,535 bytes) may make the buffer larger for a while.
constexpr size_t kReadPiece = 256 * 1024;
// Decoded content goes out in pieces of this size.
constexpr size_t kOutputPiece = 256 * 1024;
// The differences CheckDirectory names one by one; the rest are counted.
constexpr size_t kMostDifferencesNamed = 20;

// Loads four bytes as a little-endian number to compare with the record signatures. It checks no
// length, so the caller must have four bytes buffered.
uint32_t Signature(const uint8_t* at) {
  return static_cast<uint32_t>(zip::LoadLittleEndian(at, 4));
}

// Whether an extra field has a Zip64 block.
bool HasZip64Block(std::span<const uint8_t> extra) {
  // The condition requires a whole block header before the tag and size are loaded, so a few stray
  // bytes at the end are ignored.
  for (size_t at = 0; at + zip::extra_block::kHeaderSize <= extra.size();) {
    const auto tag = zip::LoadLittleEndian(&extra[at], 2);
    const auto size = zip::LoadLittleEndian(&extra[at + 2], 2);
    if (tag == zip::zip64_extra::kTag) return true;
    // Steps over the header and the payload: after a block with a 5-byte payload at 0, the next
    // one is at 4 + 5 = 9. A size that points past the end just ends the loop.
    at += zip::extra_block::kHeaderSize + size;
  }
  return false;
}

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

}  // namespace

// The bytes read from the stream and not yet used: [begin, end) of `bytes`, the first of them at
// stream offset `offset`.
struct ForwardReader::Buffer {
  // The vector's size is the room there is, not the amount held: bytes from `end` on are free for
  // the next read.
  std::vector<uint8_t> bytes;
  size_t begin = 0;
  size_t end = 0;
  uint64_t offset = 0;
  bool ended = false;  // the stream said it has no more

  size_t Available() const { return end - begin; }
  const uint8_t* Data() const { return bytes.data() + begin; }
  // Uses up bytes without moving any, and advances the stream offset by the same count, so
  // `offset` stays the position of the first unused byte. `count` must not exceed Available(); it
  // is not checked here.
  void Take(size_t count) {
    begin += count;
    offset += count;
  }
};

// The reader keeps a reference to the source, so the source must outlive it.
ForwardReader::ForwardReader(ForwardSource& source)
    : source_(source), buffer_(std::make_unique<Buffer>()), output_(kOutputPiece) {
  buffer_->bytes.resize(kReadPiece);
}

// Defined here and not in the header because destroying the unique_ptr needs the complete Buffer
// type.
ForwardReader::~ForwardReader() = default;

// Records a failure and ends the current entry. It clears canGoOn_, so a caller that can continue
// after the failure must set that flag after calling this.
ResultCode ForwardReader::Fail(ResultCode code, std::string detail) {
  failure_ = {code, std::move(detail)};
  inEntry_ = false;
  canGoOn_ = false;
  return code;
}

// Makes at least `wanted` bytes available, counted from the first unused one, reading more when
// the source gives more. On false, what did arrive stays buffered, and failed_ tells a read error
// from the stream's end. It may move or reallocate the bytes, so pointers taken from Data() before
// a call must be taken again after it.
bool ForwardReader::Fill(size_t wanted) {
  Buffer& buffer = *buffer_;
  if (buffer.Available() >= wanted) return true;
  // Unused bytes move to the front so that the room behind them is usable; the ranges can overlap,
  // hence memmove. `offset` stays as it is, since the first unused byte is still the same one.
  if (buffer.begin > 0) {
    std::memmove(buffer.bytes.data(), buffer.Data(), buffer.Available());
    buffer.end -= buffer.begin;
    buffer.begin = 0;
  }
  if (buffer.bytes.size() < std::max(wanted, kReadPiece)) buffer.bytes.resize(wanted);
  // A pipe may return fewer bytes than asked for, so reading goes on until enough has come. After
  // an end or an error the source is not asked again.
  while (buffer.end < wanted && !buffer.ended && !failed_) {
    const std::optional<size_t> read = source_.Read(std::span(buffer.bytes).subspan(buffer.end));
    if (!read) {
      failed_ = true;
    } else if (*read == 0) {
      buffer.ended = true;
    } else {
      // Caps the count at the room offered, so `end` cannot pass the vector's size even if a
      // source reports more.
      buffer.end += std::min(*read, buffer.bytes.size() - buffer.end);
    }
  }
  return buffer.end >= wanted;
}

// Adds the piece to the CRC-32 before the sink sees it, so the checksum also covers content read
// with no sink. Every byte of an entry's content must pass through here exactly once and in order.
ResultCode ForwardReader::Deliver(const Sink& sink, const uint8_t* bytes, size_t count) {
  if (count == 0) return RESULT_OK;
  runningCrc_ = Crc32Update(runningCrc_, bytes, static_cast<uint32_t>(count));
  if (sink && !sink({bytes, count})) return Fail(RESULT_WRITE_FAILED, "the content was refused");
  return RESULT_OK;
}

ResultCode ForwardReader::Next(EntryDetails& details, bool& more) {
  more = false;
  if (inEntry_) return Fail(RESULT_BAD_STATE, "the entry's data has not been read");
  Buffer& buffer = *buffer_;
  // Searching is allowed only before the first entry. Later records must begin exactly where the
  // previous entry ended.
  if (index_ == 0) {
    // A self-extractor's program, or other bytes, may come first: the archive starts at the
    // first local header (or, for an empty one, the end record).
    for (;;) {
      if (!Fill(4)) break;
      const uint8_t* data = buffer.Data();
      const size_t available = buffer.Available();
      size_t at = 0;
      while (at + 4 <= available && Signature(data + at) != local::kSignature &&
             Signature(data + at) != zip::end_record::kSignature) {
        ++at;
      }
      // With 10 bytes and no signature, `at` stops at 7: seven bytes are dropped and three kept.
      // With a signature, it becomes the first unused byte.
      buffer.Take(at);
      if (buffer.Available() >= 4) {
        // The end record's signature also turns up inside programs and other data: it starts
        // an archive only as the whole of an empty one, with its comment, up to the stream's end.
        if (Signature(buffer.Data()) == local::kSignature || IsWholeEmptyArchive()) break;
        // This end record is not an archive of its own. Dropping its first byte lets the search go
        // on behind it instead of finding it again.
        buffer.Take(1);
        continue;
      }
      // The last three bytes may start a signature; what the stream's last read brought is
      // scanned too.
      if (!Fill(available) && buffer.Available() < 4) break;
    }
  }
  if (!Fill(4)) {
    if (failed_) return Fail(RESULT_NO_FILE, "the stream cannot be read");
    if (index_ == 0) return Fail(RESULT_BAD_LOCAL_HEADER, "no ZIP archive in the stream");
    return RESULT_OK;  // cut after an entry: CheckDirectory says so
  }
  const uint32_t signature = Signature(buffer.Data());
  // The signature is looked at but not taken, because CheckDirectory starts reading at this same
  // record.
  if (signature == central::kSignature) {
    sawDirectory_ = true;
    return RESULT_OK;
  }
  if (signature == zip::end_record::kSignature || signature == zip::zip64_end_record::kSignature) {
    sawDirectory_ = true;  // an empty directory
    return RESULT_OK;
  }
  const std::string where = "at offset " + std::to_string(buffer.offset);
  if (signature != local::kSignature) {
    return Fail(RESULT_BAD_LOCAL_HEADER, "no header begins " + where + " where one should");
  }
  if (!Fill(local::kFixedSize)) {
    return Fail(failed_ ? RESULT_NO_FILE : RESULT_BAD_LOCAL_HEADER,
                "the local header " + where + " is cut short");
  }
  // Asks for buffer.Data() on each use, so it stays right even after Fill has moved the bytes.
  const auto localField = [&](zip::FieldLayout layout) {
    return zip::LoadField({buffer.Data(), local::kFixedSize}, layout);
  };
  const uint32_t nameLength = localField(local::kFields[local::kNameLength]);
  const uint32_t extraLength = localField(local::kFields[local::kExtraLength]);
  if (!Fill(local::kFixedSize + nameLength + extraLength)) {
    return Fail(failed_ ? RESULT_NO_FILE : RESULT_BAD_LOCAL_HEADER,
                "the local header " + where + " is cut short");
  }
  // Filling may have moved the buffered bytes: the header is taken from where they are now.
  const std::span<const uint8_t> fixed(buffer.Data(), local::kFixedSize);
  const uint8_t* name = buffer.Data() + local::kFixedSize;
  const std::span<const uint8_t> stored(name, nameLength);
  const std::span<const uint8_t> extra(name + nameLength, extraLength);

  EntryDetails read;
  read.index = index_;
  read.flags = zip::LoadField(fixed, local::kFields[local::kFlags]);
  read.method = zip::LoadField(fixed, local::kFields[local::kMethod]);
  read.crc = zip::LoadField(fixed, local::kFields[local::kCrc]);
  read.compressedSize = zip::LoadField(fixed, local::kFields[local::kCompressedSize]);
  read.uncompressedSize = zip::LoadField(fixed, local::kFields[local::kUncompressedSize]);
  // Kept in a member because the width of the sizes in a data descriptor, read after the content,
  // depends on it.
  zip64Sizes_ = HasZip64Block(extra);
  if (zip64Sizes_ &&
      !ApplyZip64Extra(extra, read.uncompressedSize, read.compressedSize, nullptr, nullptr)) {
    return Fail(RESULT_BAD_LOCAL_HEADER, "the local header " + where + " has a faulty Zip64 block");
  }
  const DecodedName decoded = DecodeEntryName(stored, (read.flags & zip::kFlagUtf8) != 0, extra);
  read.storedName = decoded.text;
  read.lossy = decoded.lossy;
  read.storedNameBytes = nameLength;
  read.name = std::string(CleanEntryName(read.storedName));
  // The shift binds tighter than the `|`: the date fills the upper 16 bits and the time the lower,
  // so date 0x5A21 and time 0x6000 give 0x5A216000.
  const uint32_t dosDateTime = zip::LoadField(fixed, local::kFields[local::kTime]) |
                               zip::LoadField(fixed, local::kFields[local::kDate]) << 16;
  const platform::FileTime time = FileTimeFromLocalDos(dosDateTime);
  // The DOS time goes into all three times first, as a default that the extra field's timestamps
  // may then replace.
  read.times = {time, time, time};
  ApplyExtendedTimestamp(extra, read.times);
  read.ntfsTimes = NtfsTimes(extra);
  if (read.ntfsTimes) KeepRecordedTimes(*read.ntfsTimes, read.times);
  read.owner = UnixOwnerFromExtra(extra);
  // A local header has no attributes: a name that ends in a separator is a folder.
  const bool folder =
      !read.storedName.empty() && (read.storedName.back() == '/' || read.storedName.back() == '\\');
  read.attributes = folder ? platform::kAttributeDirectory : platform::kAttributeArchive;
  // Recorded before any refusal, so a refused entry still counts when CheckDirectory compares
  // entries by position. ReadData relies on the last element being the current entry.
  walked_.push_back(
      {buffer.offset, read.storedName, read.crc, read.compressedSize, read.uncompressedSize});
  // From here on `fixed`, `stored` and `extra` must not be used: the next Fill may overwrite the
  // bytes they point to.
  buffer.Take(local::kFixedSize + nameLength + extraLength);
  ++index_;

  const std::string label =
      "entry " + std::to_string(read.index) + " (" + Quoted(read.storedName) + ")";
  // No password reaches a stream, and a method without a decoder has no end of its own. Such an
  // entry whose header states its compressed size (a descriptor may follow all the same, as
  // Info-ZIP writes encrypted entries) is passed over, ReadData refusing its content; with zeros
  // there its end is unknown, and the walk cannot go on.
  refusal_.clear();
  if (read.flags & zip::kFlagEncrypted) {
    refusal_ = label + ": encrypted entries cannot be read from a stream (no password reaches it)";
  } else if (!IsSupportedMethod(read.method)) {
    refusal_ = label + ": " + UnsupportedMethodReason(read.method);
  }
  // The flag alone does not stop the walk: with a stated size, PassOver can skip the data. Failing
  // here leaves inEntry_ and canGoOn_ false.
  if (!refusal_.empty() && (read.flags & zip::kFlagDataDescriptor) != 0 &&
      read.compressedSize == 0) {
    return Fail(RESULT_BAD_LOCAL_HEADER, refusal_);
  }
  details = std::move(read);
  inEntry_ = true;
  more = true;
  failure_ = {};
  return RESULT_OK;
}

// The sink receives content before its sizes and CRC-32 have been checked, so a caller should
// treat what it got as provisional until this returns RESULT_OK.
ResultCode ForwardReader::ReadData(EntryDetails& details, const Sink& sink) {
  if (!inEntry_) return Fail(RESULT_BAD_STATE, "no entry is being read");
  if (!refusal_.empty()) return PassOver(details);
  runningCrc_ = 0;
  const bool described = (details.flags & zip::kFlagDataDescriptor) != 0;
  const uint64_t startOffset = buffer_->offset;
  ResultCode result = RESULT_OK;
  uint64_t produced = 0;
  // Counts the decoded bytes on their way to the sink, for the size check below. A missing sink
  // accepts everything.
  const Sink counting = [&](std::span<const uint8_t> piece) {
    produced += piece.size();
    return !sink || sink(piece);
  };
  // Only stored data with a descriptor and no stated size has to be searched. If the header does
  // give a size, that many bytes are read and the descriptor after them is parsed.
  const bool searched =
      details.method == zip::kMethodStored && described && details.compressedSize == 0;
  if (searched) {
    result = ReadStoredUntilDescriptor(details, counting);
  } else if (details.method == zip::kMethodStored) {
    result = ReadKnownSize(details, counting, details.compressedSize);
  } else {
    result = ReadUntilDecoderEnds(details, counting);
  }
  if (result != RESULT_OK) return result;
  // Where the data ended: the stored search has read its descriptor already.
  const uint64_t consumed = (searched ? dataEnd_ : buffer_->offset) - startOffset;
  const std::string label =
      "entry " + std::to_string(details.index) + " (" + Quoted(details.storedName) + ")";
  if (described && !searched) {
    if (const ResultCode read = ReadDescriptor(details, consumed, produced); read != RESULT_OK) {
      return read;
    }
  }
  // By now `details` holds the descriptor's values if there was one, else the header's, so one
  // comparison serves both cases.
  if (consumed != details.compressedSize || produced != details.uncompressedSize) {
    return Fail(RESULT_CODEC_FAILED, label + ": the data (" + std::to_string(consumed) +
                                         " bytes, " + std::to_string(produced) +
                                         " decoded) differs from its stated sizes");
  }
  // Updated before the CRC-32 check, so that CheckDirectory compares the final values even for an
  // entry whose content proves damaged.
  WalkedEntry& walked = walked_.back();
  walked.crc = details.crc;
  walked.compressedSize = details.compressedSize;
  walked.uncompressedSize = details.uncompressedSize;
  inEntry_ = false;
  if (runningCrc_ != details.crc) {
    // The data ended where its sizes say: the next record follows, whatever its content was.
    Fail(RESULT_CODEC_FAILED, label + ": CRC-32 mismatch");
    canGoOn_ = true;
    return RESULT_CODEC_FAILED;
  }
  return RESULT_OK;
}

// Skips the data without decoding it, calling the sink or touching the CRC-32. A successful skip
// still returns a failure, with canGoOn_ set to say that Next may be called.
ResultCode ForwardReader::PassOver(const EntryDetails& details) {
  Buffer& buffer = *buffer_;
  for (uint64_t left = details.compressedSize; left > 0;) {
    if (!Fill(1)) {
      return Fail(failed_ ? RESULT_NO_FILE : RESULT_CODEC_FAILED,
                  "entry " + std::to_string(details.index) + " (" + Quoted(details.storedName) +
                      "): the stream ends inside its data");
    }
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, buffer.Available()));
    buffer.Take(count);
    left -= count;
  }
  if ((details.flags & zip::kFlagDataDescriptor) != 0) {
    // The descriptor, with or without its signature, with the sizes as wide as they agree with
    // the header (8 bytes where it has a Zip64 block).
    Fill(descriptor::kZip64Size);
    const uint8_t* record = buffer.Data();
    const size_t available = buffer.Available();
    const size_t at = available >= 4 && Signature(record) == descriptor::kSignature ? 4 : 0;
    size_t width = zip64Sizes_ ? 8 : 4;
    if (width == 4 && at + 4 + 16 <= available &&
        zip::LoadLittleEndian(record + at + 4, 4) != details.compressedSize &&
        zip::LoadLittleEndian(record + at + 4, 8) == details.compressedSize) {
      width = 8;
    }
    if (at + 4 + 2 * width > available) {
      return Fail(RESULT_BAD_LOCAL_HEADER, "entry " + std::to_string(details.index) + " (" +
                                               Quoted(details.storedName) +
                                               "): the data descriptor is cut short");
    }
    buffer.Take(at + 4 + 2 * width);
  }
  Fail(RESULT_BAD_LOCAL_HEADER, refusal_);
  canGoOn_ = true;
  return RESULT_BAD_LOCAL_HEADER;
}

// Reads stored content of a known length. A size of zero succeeds without touching the stream, and
// bytes beyond `size` stay buffered for the next record.
ResultCode ForwardReader::ReadKnownSize(EntryDetails& details, const Sink& sink, uint64_t size) {
  Buffer& buffer = *buffer_;
  for (uint64_t left = size; left > 0;) {
    if (!Fill(1)) {
      return Fail(failed_ ? RESULT_NO_FILE : RESULT_CODEC_FAILED,
                  "entry " + std::to_string(details.index) + " (" + Quoted(details.storedName) +
                      "): the stream ends inside its data");
    }
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, buffer.Available()));
    if (const ResultCode delivered = Deliver(sink, buffer.Data(), count); delivered != RESULT_OK) {
      return delivered;
    }
    buffer.Take(count);
    left -= count;
  }
  return RESULT_OK;
}

// Feeds the decoder until it reports its own end. Input it has not consumed stays in the buffer,
// which is how the descriptor or next header behind the data is found.
ResultCode ForwardReader::ReadUntilDecoderEnds(EntryDetails& details, const Sink& sink) {
  const std::string label =
      "entry " + std::to_string(details.index) + " (" + Quoted(details.storedName) + ")";
  // A decoder is kept between entries and replaced only when the method changes; Start then
  // prepares it for a new stream.
  if (!decoder_ || decoderMethod_ != details.method) {
    decoder_ = FindMethod(details.method)->makeDecoder(details.method);
    decoderMethod_ = details.method;
    if (!decoder_) return Fail(RESULT_CODEC_FAILED, "out of memory");
  }
  decoder_->Start();
  // Without a data descriptor the header states the compressed size: the decoder gets no more.
  const bool bounded = (details.flags & zip::kFlagDataDescriptor) == 0;
  uint64_t inputLeft = bounded ? details.compressedSize : UINT64_MAX;
  Buffer& buffer = *buffer_;
  for (;;) {
    // At the stream's end this brings nothing and the decoder is offered zero bytes, which lets it
    // hand out output it still holds.
    if (buffer.Available() == 0) Fill(1);
    // With 300 bytes buffered and 120 left of the stated size, 120 are offered, so the decoder
    // cannot run into the next record.
    const auto offered =
        static_cast<uint32_t>(std::min<uint64_t>({buffer.Available(), inputLeft, UINT32_MAX}));
    const DecodeStep step = decoder_->Decode(buffer.Data(), offered, output_.data(),
                                             static_cast<uint32_t>(output_.size()));
    buffer.Take(step.consumed);
    inputLeft -= step.consumed;
    if (const ResultCode delivered = Deliver(sink, output_.data(), step.produced);
        delivered != RESULT_OK) {
      return delivered;
    }
    // A buffer error only means that no progress was possible with this input and room; the
    // no-progress test below deals with it.
    if (step.status != STATUS_OK && step.status != STATUS_INFLATE_BUFFER_ERROR) {
      return Fail(RESULT_CODEC_FAILED,
                  label + ": " + ReasonFromStatus(ReaderStep::kEntryData, step.status));
    }
    // Tested before the no-progress case, since the final step may consume and produce nothing.
    // Leftover bytes of a stated size are caught by ReadData's size comparison.
    if (step.ended) return RESULT_OK;
    if (step.consumed == 0 && step.produced == 0) {
      // The decoder needs more input than is buffered.
      const bool more = inputLeft > offered && Fill(buffer.Available() + 1);
      if (!more) {
        return Fail(failed_ ? RESULT_NO_FILE : RESULT_CODEC_FAILED,
                    label + ": the data ends before its compressed stream does");
      }
    }
  }
}

// Delivers bytes up to each possible signature, then tests whether the record there describes
// exactly what has been delivered. The test needs runningCrc_ and `delivered` to cover the same
// bytes, so both advance together.
ResultCode ForwardReader::ReadStoredUntilDescriptor(EntryDetails& details, const Sink& sink) {
  Buffer& buffer = *buffer_;
  uint64_t delivered = 0;
  const size_t longest = zip64Sizes_ ? descriptor::kZip64Size : descriptor::kSize;
  for (;;) {
    Fill(longest);
    const uint8_t* data = buffer.Data();
    const size_t available = buffer.Available();
    if (available < descriptor::kSize) {
      return Fail(failed_ ? RESULT_NO_FILE : RESULT_CODEC_FAILED,
                  "entry " + std::to_string(details.index) + " (" + Quoted(details.storedName) +
                      "): stored with a data descriptor, and no descriptor whose CRC-32 and size "
                      "are those of the data before it follows");
    }
    size_t at = 0;
    while (at + 4 <= available && Signature(data + at) != descriptor::kSignature)
      ++at;
    // The bytes before a signature (or all but the last three, which may begin one) are data.
    const size_t data_bytes = at + 4 <= available ? at : available - 3;
    if (const ResultCode given = Deliver(sink, data, data_bytes); given != RESULT_OK) return given;
    buffer.Take(data_bytes);
    delivered += data_bytes;
    if (at + 4 > available) continue;
    if (!Fill(longest) && buffer.Available() < descriptor::kSize) continue;
    // Taken anew after Fill, which may have moved the bytes that `data` pointed to.
    const uint8_t* record = buffer.Data();
    const uint32_t crc = static_cast<uint32_t>(zip::LoadLittleEndian(record + 4, 4));
    const unsigned width = zip64Sizes_ ? 8 : 4;
    const uint64_t compressed = zip::LoadLittleEndian(record + descriptor::kSizesOffset, width);
    const uint64_t size = zip::LoadLittleEndian(record + descriptor::kSizesOffset + width, width);
    // After 5 bytes of content, both sizes must be 5 and the CRC-32 that of those 5 bytes. A
    // signature that merely occurs in the content would have to match all three values to be taken
    // for the end.
    if (crc == runningCrc_ && compressed == delivered && size == delivered) {
      dataEnd_ = buffer.offset;
      details.crc = crc;
      details.compressedSize = details.uncompressedSize = delivered;
      buffer.Take(zip64Sizes_ ? descriptor::kZip64Size : descriptor::kSize);
      return RESULT_OK;
    }
    // The signature's bytes belong to the data.
    if (const ResultCode given = Deliver(sink, record, 1); given != RESULT_OK) return given;
    buffer.Take(1);
    ++delivered;
  }
}

// Parses the descriptor behind data whose end is already known, using the measured sizes to choose
// the width. Values that disagree are still stored in `details`; it is ReadData that rejects them.
ResultCode ForwardReader::ReadDescriptor(EntryDetails& details, uint64_t compressed,
                                         uint64_t produced) {
  Buffer& buffer = *buffer_;
  const std::string label =
      "entry " + std::to_string(details.index) + " (" + Quoted(details.storedName) + ")";
  // Asks for the longest form but accepts less, since the stream may end right after a shorter
  // one.
  Fill(descriptor::kZip64Size);
  const uint8_t* record = buffer.Data();
  size_t available = buffer.Available();
  // The signature is optional: without it the record starts with the CRC-32.
  size_t at = 0;
  if (available >= 4 && Signature(record) == descriptor::kSignature) at = 4;
  // With a signature, 4-byte sizes need 4 + 4 + 8 = 16 bytes and 8-byte sizes need 24; without
  // one, 12 and 20.
  const auto fits = [&](unsigned width) { return at + 4 + 2 * width <= available; };
  const auto sizesAt = [&](unsigned width, uint64_t& c, uint64_t& u) {
    c = zip::LoadLittleEndian(record + at + 4, width);
    u = zip::LoadLittleEndian(record + at + 4 + width, width);
    return c == compressed && u == produced;
  };
  uint64_t c = 0, u = 0;
  unsigned width = zip64Sizes_ ? 8 : 4;
  if (!fits(width))
    return Fail(RESULT_BAD_LOCAL_HEADER, label + ": the data descriptor is cut short");
  // Without a Zip64 block the sizes are 4 bytes wide; some writers make them 8 all the same.
  if (!sizesAt(width, c, u) && width == 4 && fits(8)) {
    uint64_t c8 = 0, u8 = 0;
    if (sizesAt(8, c8, u8)) {
      width = 8;
      c = c8;
      u = u8;
    }
  }
  details.crc = static_cast<uint32_t>(zip::LoadLittleEndian(record + at, 4));
  details.compressedSize = c;
  details.uncompressedSize = u;
  buffer.Take(at + 4 + 2 * width);
  return RESULT_OK;
}

bool ForwardReader::IsWholeEmptyArchive() {
  namespace end = zip::end_record;
  if (!Fill(end::kFixedSize)) return false;
  const auto field = [&](end::Field which) {
    return zip::LoadField({buffer_->Data(), end::kFixedSize}, end::kFields[which]);
  };
  if (field(end::kDiskNumber) != 0 || field(end::kDirectoryDisk) != 0 ||
      field(end::kEntriesOnDisk) != 0 || field(end::kTotalEntries) != 0 ||
      field(end::kDirectorySize) != 0) {
    return false;
  }
  const size_t whole = end::kFixedSize + field(end::kCommentLength);
  // Only asking for one byte too many shows that the stream stops here: with a 10-byte comment the
  // record is 22 + 10 = 32 bytes, so Fill(33) must fail with exactly 32 buffered. A read error
  // does not count as an end.
  return !Fill(whole + 1) && !failed_ && buffer_->Available() == whole;
}

// The return value says whether a directory was reached, not whether it matched: true can come
// with differences. It uses up the directory's bytes, so it should be called once, after Next
// reported no more.
bool ForwardReader::CheckDirectory(std::vector<std::string>& differences) {
  if (!sawDirectory_) {
    differences.push_back("the stream ends without a central directory");
    return false;
  }
  Buffer& buffer = *buffer_;
  std::vector<WalkedEntry> listed;
  std::vector<std::string> found;
  const auto note = [&](std::string difference) { found.push_back(std::move(difference)); };
  // Stops at the first record that is not a central header, or at one that is cut short. Entries
  // missed that way show up in the count comparison.
  while (Fill(4) && Signature(buffer.Data()) == central::kSignature) {
    if (!Fill(central::kFixedSize)) break;
    const auto centralField = [&](zip::FieldLayout layout) {
      return zip::LoadField({buffer.Data(), central::kFixedSize}, layout);
    };
    const uint32_t nameLength = centralField(central::kFields[central::kNameLength]);
    const uint32_t extraLength = centralField(central::kFields[central::kExtraLength]);
    const size_t whole = central::kFixedSize + nameLength + extraLength +
                         centralField(central::kFields[central::kCommentLength]);
    if (!Fill(whole)) break;
    // Filling may have moved the buffered bytes: the header is taken from where they are now.
    const std::span<const uint8_t> fixed(buffer.Data(), central::kFixedSize);
    const uint8_t* name = buffer.Data() + central::kFixedSize;
    WalkedEntry entry;
    entry.crc = zip::LoadField(fixed, central::kFields[central::kCrc]);
    entry.compressedSize = zip::LoadField(fixed, central::kFields[central::kCompressedSize]);
    entry.uncompressedSize = zip::LoadField(fixed, central::kFields[central::kUncompressedSize]);
    entry.offset = zip::LoadField(fixed, central::kFields[central::kLocalHeaderOffset]);
    // Not compared with anything; it is loaded because ApplyZip64Extra takes it along with the
    // offset.
    uint32_t disk = zip::LoadField(fixed, central::kFields[central::kDiskStart]);
    const std::span<const uint8_t> extra(name + nameLength, extraLength);
    ApplyZip64Extra(extra, entry.uncompressedSize, entry.compressedSize, &entry.offset, &disk);
    const uint32_t flags = zip::LoadField(fixed, central::kFields[central::kFlags]);
    entry.storedName =
        DecodeEntryName({name, nameLength}, (flags & zip::kFlagUtf8) != 0, extra).text;
    listed.push_back(std::move(entry));
    buffer.Take(whole);
  }
  if (listed.size() != walked_.size()) {
    note("the central directory lists " + std::to_string(listed.size()) +
         " entries, the stream held " + std::to_string(walked_.size()));
  }
  // Offsets in the directory count from the archive's start, which bytes in front moved.
  const uint64_t before =
      !listed.empty() && !walked_.empty() && walked_[0].offset >= listed[0].offset
          ? walked_[0].offset - listed[0].offset
          : 0;
  // Entries are paired by position, not by name, so one that is missing in the middle can make all
  // the later pairs differ.
  for (size_t i = 0; i < std::min(listed.size(), walked_.size()); ++i) {
    const WalkedEntry& said = listed[i];
    const WalkedEntry& held = walked_[i];
    const std::string label = "entry " + std::to_string(i) + " (" + Quoted(held.storedName) + ")";
    if (said.storedName != held.storedName) {
      note(label + ": the central directory names it " + Quoted(said.storedName));
    }
    if (said.offset + before != held.offset) {
      note(label + ": the central directory places it at offset " +
           std::to_string(said.offset + before) + ", the stream held it at " +
           std::to_string(held.offset));
    }
    if (said.crc != held.crc || said.compressedSize != held.compressedSize ||
        said.uncompressedSize != held.uncompressedSize) {
      note(label + ": the central directory states other sizes or another CRC-32");
    }
  }
  // Covers only surplus entries in the directory. Surplus entries in the stream are reported
  // through the count difference alone.
  for (size_t i = walked_.size(); i < listed.size(); ++i) {
    note("entry " + std::to_string(i) + " (" + Quoted(listed[i].storedName) +
         "): listed in the central directory, not held in the stream");
  }
  // Appends to what the caller's list already holds. With 25 differences, 20 are named and a last
  // line says that there are 5 more.
  for (size_t i = 0; i < found.size() && i < kMostDifferencesNamed; ++i)
    differences.push_back(found[i]);
  if (found.size() > kMostDifferencesNamed) {
    differences.push_back("and " + std::to_string(found.size() - kMostDifferencesNamed) +
                          " more differences");
  }
  return true;
}

}  // namespace quorvex
