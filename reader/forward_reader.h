// Reading an archive front to back from a stream that cannot be positioned (a pipe): local header
// after local header, each entry's data to its end, then the central directory, which is checked
// against what the walk found.
//
// Where an entry's data ends:
// - its local header states the compressed size (no data descriptor flag): that many bytes;
// - deflate, bzip2, xz and Zstandard data say where they end themselves: the decoder's end (and,
//   where the header states a size as well, the two must agree);
// - stored data behind a data descriptor has no end of its own: the data is searched for a
//   descriptor signature whose CRC-32 and sizes are those of the bytes before it; without one the
//   entry is refused, with the reason.
// The data descriptor is read with or without its signature, with 4- or 8-byte sizes (8 where the
// local header has a Zip64 block, else whichever width agrees with the data), and its values must
// be those of the data.
//
// What the seekable reader refuses is refused here too where a stream shows it: encrypted entries
// (no password reaches a stream), unknown methods. Such an entry whose header states its compressed
// size is passed over (its content refused, the walk going on); behind a data descriptor its end
// cannot be found, and the walk stops there. Names are cleaned as for the seekable reader;
// the caller extracts through the same checks. An entry that the central directory describes
// differently from its local header, or does not hold, or holds and the stream did not (an entry
// hidden inside another one's data), is a difference that CheckDirectory reports.
//
// Bytes in front of the first local header (a self-extractor's program) are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/decoder.h"
#include "reader/entry_info.h"
#include "zipformat/result_code.h"

namespace quorvex {

// The stream: Read copies up to `into.size()` bytes; 0 at the end; none on failure.
class ForwardSource {
 public:
  virtual ~ForwardSource() = default;
  virtual std::optional<size_t> Read(std::span<uint8_t> into) = 0;
};

// What the walk learnt of one entry, for the comparison with the central directory.
struct WalkedEntry {
  uint64_t offset = 0;  // of its local header, in the stream
  std::string storedName;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
};

class ForwardReader {
 public:
  explicit ForwardReader(ForwardSource& source);
  ~ForwardReader();
  ForwardReader(const ForwardReader&) = delete;
  ForwardReader& operator=(const ForwardReader&) = delete;

  // Reads the next local header into `details` (index, names, method, flags, times, attributes;
  // sizes and CRC-32 as the header states them, zeros behind a data descriptor). `more` is false
  // once the walk reached the central directory, the end record, or the clean end of the stream.
  // Precondition: the previous entry's data was read through (ReadData) or this is the first.
  // Return values: RESULT_OK; RESULT_BAD_LOCAL_HEADER (a header cut short or faulty, an encrypted
  // entry or one of an unknown method behind a data descriptor, no archive in the stream);
  // RESULT_NO_FILE (the stream failed).
  ResultCode Next(EntryDetails& details, bool& more);

  // Reads the current entry's data to its end, handing each piece of content to `sink` (none:
  // the data is only checked), then checks its CRC-32 and sizes against the header or the data
  // descriptor. `details` gets the final CRC-32 and sizes.
  // Return values: RESULT_OK; RESULT_CODEC_FAILED (undecodable, cut short, no end to be found,
  // CRC-32 or sizes that disagree); RESULT_BAD_LOCAL_HEADER (the data descriptor is faulty, or the
  // entry cannot be read here, encrypted or of an unknown method, and was passed over);
  // RESULT_NO_FILE (the stream failed); RESULT_WRITE_FAILED (the sink refused a piece).
  using Sink = std::function<bool(std::span<const uint8_t>)>;
  ResultCode ReadData(EntryDetails& details, const Sink& sink);

  // After Next said no more: reads the central directory (when the stream holds one) and lists,
  // in plain words, every way it differs from the walk. False when the stream holds no central
  // directory at all (a cut stream); `differences` then says so.
  bool CheckDirectory(std::vector<std::string>& differences);

  // Between Next and the end of ReadData: the current entry's data is still ahead.
  bool InEntry() const { return inEntry_; }
  // After a failure of ReadData: the walk is at the next record all the same (the failed entry's
  // data ended where its sizes say, and only its CRC-32 disagreed, or it was an entry that cannot
  // be read here, passed over), so Next may go on.
  bool CanGoOn() const { return canGoOn_; }

  // The last failure, its detail written where it was found.
  const Failure& failure() const { return failure_; }

 private:
  struct Buffer;
  ResultCode Fail(ResultCode code, std::string detail);
  bool Fill(size_t wanted);  // at least `wanted` bytes buffered, unless the stream ends
  // The end record at the buffer's start is all of an empty archive: no entries, no directory,
  // and nothing after its comment.
  bool IsWholeEmptyArchive();
  ResultCode ReadKnownSize(EntryDetails& details, const Sink& sink, uint64_t size);
  ResultCode ReadUntilDecoderEnds(EntryDetails& details, const Sink& sink);
  ResultCode ReadStoredUntilDescriptor(EntryDetails& details, const Sink& sink);
  ResultCode ReadDescriptor(EntryDetails& details, uint64_t compressed, uint64_t produced);
  // Passes over the data of an entry that cannot be read here (refusal_), and refuses it.
  ResultCode PassOver(const EntryDetails& details);
  ResultCode Deliver(const Sink& sink, const uint8_t* bytes, size_t count);

  ForwardSource& source_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<Decoder> decoder_;
  uint32_t decoderMethod_ = UINT32_MAX;
  std::vector<uint8_t> output_;  // decoded pieces
  Failure failure_;
  std::vector<WalkedEntry> walked_;
  uint64_t index_ = 0;
  bool inEntry_ = false;
  bool sawDirectory_ = false;  // Next stopped at a central header's signature
  bool zip64Sizes_ = false;    // the current local header has a Zip64 block
  uint32_t runningCrc_ = 0;
  uint64_t dataEnd_ = 0;  // stream offset just past the stored data a search delimited
  bool failed_ = false;
  bool canGoOn_ = false;  // see CanGoOn
  // Why the current entry's content cannot be read (encrypted, an unknown method); empty when it
  // can.
  std::string refusal_;
};

}  // namespace quorvex
