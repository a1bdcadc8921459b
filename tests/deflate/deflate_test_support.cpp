/*
 * Runs the deflate compressor over byte vectors and gives tests several ways to judge what comes
 * out. The compress helpers feed input and collect output through two callbacks that share one
 * MemoryOwner. The result can be inflated with zlib, or decoded here bit by bit into blocks and
 * symbols. A separate parser works out matches and block ends straight from the input and writes
 * no bits; it records them with the same Literal and Match symbols as the decoder, so the two
 * lists can be compared. The input generators draw from seeded engines, so equal arguments give
 * equal data within a build.
 */
#include "deflate_test_support.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "deflate/deflate_symbols.h"

namespace quorvex::testing {

// --- Driving the compressor
// ------------------------------------------------------------------------

namespace {

// State shared by the two callbacks during one compressor call. It holds pointers to the caller's
// input and result, so both must outlive that call. A pullLimit of 0 means no limit.
struct MemoryOwner {
  const Bytes* input = nullptr;
  size_t position = 0;
  uint32_t pullLimit = 0;
  CompressResult* result = nullptr;
};

// Hands over the next input bytes and returns how many; 0 means the input is used up. With a
// pullLimit of 7, a request for 100 bytes gets at most 7, which exercises short reads.
int32_t PullFromMemory(DeflateCompressor& compressor, uint8_t* buffer, uint32_t maxCount) {
  auto& owner = *static_cast<MemoryOwner*>(compressor.owner);
  size_t count = std::min<size_t>(maxCount, owner.input->size() - owner.position);
  if (owner.pullLimit != 0) count = std::min<size_t>(count, owner.pullLimit);
  if (count != 0) std::memcpy(buffer, owner.input->data() + owner.position, count);
  owner.position += count;
  return static_cast<int32_t>(count);
}

// Appends the staged bytes to the result and sets the count to 0, which marks the stage as
// emptied. Empty drains return early, so drainSizes holds nonzero sizes only.
void DrainToMemory(void* ownerPointer, uint8_t* buffer, uint32_t* count) {
  auto& owner = *static_cast<MemoryOwner*>(ownerPointer);
  if (*count == 0) return;
  owner.result->stream.insert(owner.result->stream.end(), buffer, buffer + *count);
  owner.result->drainSizes.push_back(*count);
  *count = 0;
}

}  // namespace

CompressResult Compress(DeflateCompressor& compressor, const Bytes& input, int32_t level,
                        uint32_t stageCapacity, uint32_t pullLimit) {
  CompressResult result;
  MemoryOwner owner{&input, 0, pullLimit, &result};
  Bytes stage(stageCapacity);
  // Room for slight growth on incompressible data: 6400 input bytes reserve 6400 + 100 + 64 =
  // 6564. This only saves reallocations; the vector can still grow past it.
  result.stream.reserve(input.size() + input.size() / 64 + 64);
  result.returnedSize = CompressEntry(compressor, &owner, PullFromMemory, DrainToMemory, level,
                                      stage.data(), stageCapacity, &result.flagWord);
  result.failureText = compressor.failureText;
  return result;
}

// Same path as Compress, but with unlimited pulls and the default stage, and with lastChunk passed
// on to say whether the stream ends here.
CompressResult CompressAsChunk(DeflateCompressor& compressor, const Bytes& input, int32_t level,
                               bool lastChunk) {
  CompressResult result;
  MemoryOwner owner{&input, 0, 0, &result};
  Bytes stage(kDefaultStageCapacity);
  result.returnedSize =
      CompressChunk(compressor, &owner, PullFromMemory, DrainToMemory, level, stage.data(),
                    kDefaultStageCapacity, &result.flagWord, lastChunk);
  result.failureText = compressor.failureText;
  return result;
}

CompressResult Compress(const Bytes& input, int32_t level, uint32_t stageCapacity) {
  std::unique_ptr<DeflateCompressor> compressor = CreateCompressor();
  return Compress(*compressor, input, level, stageCapacity);
}

// True only when zlib reaches the end of the stream with no input left over, so trailing bytes
// count as failure. On failure, output keeps whatever was inflated before.
bool InflateRaw(const Bytes& stream, Bytes& output) {
  output.clear();
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or checksum, and a 32 KiB window.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  uint8_t chunk[65536];
  int status;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    // A truncated stream cannot loop here: once inflate can make no progress it returns
    // Z_BUF_ERROR, which is not Z_OK.
    status = inflate(&z, Z_NO_FLUSH);
    output.insert(output.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (status == Z_OK);
  const bool ended = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ended;
}

// --- Symbol-level decoding
// ---------------------------------------------------------------------------

namespace {

using deflate_symbols::kCodeLengthOrder;
using deflate_symbols::kDistanceBase;
using deflate_symbols::kDistanceExtra;
using deflate_symbols::kLengthBase;
using deflate_symbols::kLengthExtra;

// Thrown anywhere in the decoding below and caught in DecodeStream, which turns it into the
// result's error text.
struct DecodeError {
  std::string what;
};

// Reads bits from the lowest bit of each byte upwards, and the first bit read becomes the lowest
// bit of the value. For the byte 0x05, Bits(1) gives 1 and then Bits(2) gives 2. It keeps a
// reference, so the data must outlive the reader.
class BitReader {
 public:
  explicit BitReader(const Bytes& data) : data_(data) {}
  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (bitPosition_ >= data_.size() * 8) throw DecodeError{"stream ends early"};
      const uint32_t bit = (data_[bitPosition_ / 8] >> (bitPosition_ % 8)) & 1;
      value |= bit << i;
      ++bitPosition_;
    }
    return value;
  }
  // Skips to the next byte boundary and insists that the skipped bits are zero, so stray bits in
  // the padding fail a test. Already aligned, it does nothing.
  void AlignToByte() {
    while (bitPosition_ % 8 != 0) {
      if (Bits(1) != 0) throw DecodeError{"nonzero padding"};
    }
  }
  // Rounds a partly read byte up: 17 bits read count as 3 bytes.
  size_t BytesUsed() const { return (bitPosition_ + 7) / 8; }

 private:
  const Bytes& data_;
  size_t bitPosition_ = 0;
};

// A canonical Huffman code, decoded one bit at a time.
class Code {
 public:
  // Builds the decoding tables from one code length per symbol, each 0 to 15, where 0 means the
  // symbol has no code.
  explicit Code(const std::vector<uint8_t>& lengths) {
    counts_.fill(0);
    for (uint8_t length : lengths)
      counts_[length]++;
    counts_[0] = 0;
    // Counts the codes still free at each length, which double with each extra bit. Lengths 1, 2,
    // 2 leave 1 and then 0, a full code; 1, 1, 1 leave -1 and are rejected. A code with free
    // patterns left is accepted, and Decode throws if it meets one.
    int left = 1;
    for (int length = 1; length <= 15; ++length) {
      left = left * 2 - counts_[length];
      if (left < 0) throw DecodeError{"over-subscribed code"};
    }
    // Each offset is where the symbols of that length begin in symbols_, which ends up sorted by
    // length and then by symbol. Lengths {2, 1, 2} give offsets 0 and 1 for lengths 1 and 2, and
    // symbols_ {1, 0, 2}.
    std::array<int, 16> offsets{};
    for (int length = 1; length < 15; ++length) {
      offsets[length + 1] = offsets[length] + counts_[length];
    }
    symbols_.resize(lengths.size());
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] != 0) symbols_[offsets[lengths[symbol]]++] = static_cast<int>(symbol);
    }
  }
  // Huffman codes arrive highest bit first, so the code grows by shifting left. `first` is the
  // lowest code of the current length and `index` its place in symbols_. With lengths {2, 1, 2},
  // the bits 1, 1 miss at length 1, then give code 3 with first 2 and index 1, so symbols_[2],
  // which is symbol 2.
  int Decode(BitReader& reader) const {
    int code = 0, first = 0, index = 0;
    for (int length = 1; length <= 15; ++length) {
      code |= static_cast<int>(reader.Bits(1));
      const int count = counts_[length];
      if (code - first < count) return symbols_[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw DecodeError{"invalid code"};
  }

 private:
  std::array<int, 16> counts_;
  std::vector<int> symbols_;
};

// Decodes symbols until end-of-block symbol 256. Output is the whole stream's so far, not just
// this block's, so a match may reach back into earlier blocks.
void DecodeSymbols(BitReader& reader, const Code& literals, const Code& distances,
                   DecodedBlock& block, Bytes& output) {
  for (;;) {
    const int symbol = literals.Decode(reader);
    if (symbol < 256) {
      block.symbols.push_back(Literal(static_cast<uint8_t>(symbol)));
      output.push_back(static_cast<uint8_t>(symbol));
      continue;
    }
    if (symbol == 256) return;
    // The literal code can have up to 288 symbols, but 286 and 287 stand for no length and would
    // index past the tables. The distance check below does the same for 30 and 31.
    if (symbol > 285) throw DecodeError{"bad length symbol"};
    const int lengthCode = symbol - 257;
    const int length = kLengthBase[lengthCode] + reader.Bits(kLengthExtra[lengthCode]);
    const int distanceCode = distances.Decode(reader);
    if (distanceCode > 29) throw DecodeError{"bad distance symbol"};
    const int distance = kDistanceBase[distanceCode] + reader.Bits(kDistanceExtra[distanceCode]);
    if (static_cast<size_t>(distance) > output.size()) throw DecodeError{"distance too far"};
    // Copies byte by byte because a match may overlap its own output: distance 2 and length 5
    // after "ab" append "ababa".
    for (int i = 0; i < length; ++i)
      output.push_back(output[output.size() - distance]);
    block.symbols.push_back(Match(static_cast<uint16_t>(length), static_cast<uint16_t>(distance)));
  }
}

}  // namespace

// Decodes blocks until one is marked final. On an error the blocks completed so far stay in the
// result with ok unset, which is how a chunk that ends without a final block can still be
// examined. The broken block is not listed, though symbols it had already decoded remain in
// output.
DecodedStream DecodeStream(const Bytes& stream) {
  DecodedStream result;
  BitReader reader(stream);
  try {
    bool final = false;
    while (!final) {
      DecodedBlock block;
      final = reader.Bits(1) != 0;
      block.final = final;
      block.type = static_cast<int>(reader.Bits(2));
      const size_t before = result.output.size();
      if (block.type == 0) {
        reader.AlignToByte();
        const uint32_t length = reader.Bits(16);
        const uint32_t complement = reader.Bits(16);
        // The second word must be the complement of the first; an empty block therefore reads as 0
        // and 0xFFFF.
        if ((length ^ 0xFFFF) != complement) throw DecodeError{"bad stored length"};
        for (uint32_t i = 0; i < length; ++i) {
          block.stored.push_back(static_cast<uint8_t>(reader.Bits(8)));
        }
        result.output.insert(result.output.end(), block.stored.begin(), block.stored.end());
      } else if (block.type == 1) {
        // The fixed code: 8 bits, except 9 for symbols 144 to 255 and 7 for 256 to 279. Symbols
        // 286 and 287 are invalid in data but must be counted, since without them the 9-bit codes
        // would start at lower values.
        std::vector<uint8_t> literalLengths(288, 8);
        std::fill(literalLengths.begin() + 144, literalLengths.begin() + 256, 9);
        std::fill(literalLengths.begin() + 256, literalLengths.begin() + 280, 7);
        DecodeSymbols(reader, Code(literalLengths), Code(std::vector<uint8_t>(30, 5)), block,
                      result.output);
      } else if (block.type == 2) {
        block.literalCodes = static_cast<int>(reader.Bits(5)) + 257;
        block.distanceCodes = static_cast<int>(reader.Bits(5)) + 1;
        block.lengthCodes = static_cast<int>(reader.Bits(4)) + 4;
        std::vector<uint8_t> lengthLengths(19, 0);
        for (int i = 0; i < block.lengthCodes; ++i) {
          lengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(reader.Bits(3));
        }
        const Code lengthCode(lengthLengths);
        // Literal and distance lengths form one sequence, so a repeat may run from the first table
        // into the second; they are split only once the total is reached.
        std::vector<uint8_t> lengths;
        const size_t total = block.literalCodes + block.distanceCodes;
        while (lengths.size() < total) {
          const int symbol = lengthCode.Decode(reader);
          block.lengthSymbols.push_back(symbol);
          if (symbol < 16) {
            lengths.push_back(static_cast<uint8_t>(symbol));
            continue;
          }
          int repeat;
          uint8_t value = 0;
          if (symbol == 16) {
            if (lengths.empty()) throw DecodeError{"repeat with no previous length"};
            value = lengths.back();
            repeat = 3 + static_cast<int>(reader.Bits(2));
          } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(reader.Bits(3));
          } else {
            repeat = 11 + static_cast<int>(reader.Bits(7));
          }
          // A repeat leaves two entries in lengthSymbols, the symbol and then its count, so a
          // reader of that list must take them as a pair.
          block.lengthSymbols.push_back(repeat);
          lengths.insert(lengths.end(), repeat, value);
        }
        if (lengths.size() != total) throw DecodeError{"code lengths overrun"};
        block.literalLengths.assign(lengths.begin(), lengths.begin() + block.literalCodes);
        block.distanceLengths.assign(lengths.begin() + block.literalCodes, lengths.end());
        // The index exists because literalCodes is at least 257. Without a code for 256 the block
        // could never end.
        if (block.literalLengths[256] == 0) throw DecodeError{"no end-of-block code"};
        DecodeSymbols(reader, Code(block.literalLengths), Code(block.distanceLengths), block,
                      result.output);
      } else {
        throw DecodeError{"block type 3"};
      }
      block.outputLength = static_cast<uint32_t>(result.output.size() - before);
      result.blocks.push_back(std::move(block));
    }
    reader.AlignToByte();
    result.bytesUsed = reader.BytesUsed();
    result.ok = true;
  } catch (const DecodeError& error) {
    result.error = error.what;
  }
  return result;
}

// --- A slow reference of the parse
// ------------------------------------------------------------------

namespace {

// Follows the compressor's match search with hash chains over a sliding 64 KiB window and records
// the symbols of each block. Run is meant to be called once per object, as it consumes the input
// and the state.
class ReferenceParser {
 public:
  ReferenceParser(const Bytes& input, int32_t level)
      : input_(input), level_(level), window_(65536, 0), links_(32768, 0), starts_(32768, 0) {
    static constexpr uint32_t kTable[9][4] = {
        {0, 0, 0, 0},    {4, 4, 8, 4},      {4, 5, 16, 8},     {4, 6, 32, 32},      {4, 4, 16, 16},
        {8, 16, 32, 32}, {8, 16, 128, 128}, {8, 32, 128, 256}, {32, 128, 258, 1024}};
    // Levels outside 1 to 8 use the nearest row. The columns fill cut_, lazy_, stop_ and budget_
    // in that order.
    const auto& row = kTable[std::clamp(level, 1, 8)];
    cut_ = row[0];
    lazy_ = row[1];
    stop_ = row[2];
    budget_ = row[3];
  }

  std::vector<ReferenceBlock> Run() {
    const int32_t n = Pull(0, 65536);
    if (n <= 0) {
      exhausted_ = true;
      ahead_ = 0;
    } else {
      ahead_ = static_cast<uint32_t>(n);
      if (ahead_ < 262) Fill();
      // Primes the rolling hash with two bytes, so that the first Insert adds the third.
      hash_ = ((window_[0] << 5) ^ window_[1]) & 0x7FFF;
    }
    if (level_ <= 3) {
      Greedy();
    } else {
      Lazy();
    }
    return blocks_;
  }

 private:
  int32_t Pull(uint32_t at, uint32_t count) {
    const size_t n = std::min<size_t>(count, input_.size() - position_);
    if (n != 0) std::memcpy(window_.data() + at, input_.data() + position_, n);
    position_ += n;
    return static_cast<int32_t>(n);
  }

  // Enters position p in its hash chain and returns the previous head, where 0 means none. The
  // hash covers three bytes, as three 5-bit shifts push older ones out: "abc" gives 0x0823. It
  // rolls, so positions must be inserted consecutively or the hash seeded again, and p + 2 must
  // hold input.
  uint32_t Insert(uint32_t p) {
    hash_ = ((hash_ << 5) ^ window_[p + 2]) & 0x7FFF;
    const uint32_t candidate = starts_[hash_];
    links_[p & 0x7FFF] = candidate;
    starts_[hash_] = p;
    return candidate;
  }

  // Looks along the chain for a match longer than held_ and returns its length, with source_ set
  // to its start; if none is longer it returns held_ and leaves source_ alone. It may compare
  // bytes past the input's end, so callers cap the result at ahead_.
  uint32_t Search(uint32_t candidate) {
    uint32_t chain = budget_;
    uint32_t best = held_;
    // Links at or below this position end the walk. At cursor_ 40000 the limit is 7494; near the
    // start it is 0, which also stops on an empty link.
    const uint32_t limit = cursor_ > 32506 ? cursor_ - 32506 : 0;
    if (held_ >= cut_) chain >>= 2;
    do {
      const uint8_t* m = &window_[candidate];
      const uint8_t* s = &window_[cursor_];
      // Checking the bytes at the current best length first discards candidates that cannot beat
      // it. The `continue` goes to the loop condition, so it still steps to the next link and
      // spends budget.
      if (m[best] != s[best] || m[best - 1] != s[best - 1] || m[0] != s[0] || m[1] != s[1]) {
        continue;
      }
      uint32_t length = 3;
      while (length < 258 && m[length] == s[length])
        ++length;
      if (length > best) {
        source_ = candidate;
        best = length;
        if (best >= stop_) break;
      }
    } while ((candidate = links_[candidate & 0x7FFF]) > limit && --chain != 0);
    return best;
  }

  // Returns true when the window slid.
  bool Fill() {
    bool slid = false;
    do {
      uint32_t room = 65536 - ahead_ - cursor_;
      // Once cursor_ is within 262 bytes of the window's end, the upper half moves down and all
      // positions drop by 32768; entries from the discarded half become 0, meaning none. source_
      // may wrap below zero, but its distance from cursor_ stays right in unsigned arithmetic.
      // This comes before the exhausted check because the slide is needed even when no input is
      // left.
      if (cursor_ >= 65274) {
        std::memmove(window_.data(), window_.data() + 32768, 32768);
        source_ -= 32768;
        cursor_ -= 32768;
        origin_ -= 32768;
        for (auto& v : starts_)
          v = v >= 32768 ? v - 32768 : 0;
        for (auto& v : links_)
          v = v >= 32768 ? v - 32768 : 0;
        room += 32768;
        slid = true;
      }
      if (exhausted_) return slid;
      const int32_t n = Pull(cursor_ + ahead_, room);
      if (n <= 0) {
        exhausted_ = true;
      } else {
        ahead_ += static_cast<uint32_t>(n);
      }
    } while (ahead_ < 262 && !exhausted_);
    return slid;
  }

  static uint32_t DistanceCode(uint32_t distance) {
    uint32_t code = 0;
    while (code + 1 < 30 && kDistanceBase[code + 1] <= distance)
      ++code;
    return code;
  }

  // Records a literal (distance 0) or a match whose length is passed less 3, and returns true when
  // the block should end. Callers call it before moving cursor_ past the match, and the span below
  // depends on that.
  bool Tally(uint32_t distance, uint32_t lengthOrLiteral) {
    current_.symbols.push_back(distance == 0 ? Literal(static_cast<uint8_t>(lengthOrLiteral))
                                             : Match(static_cast<uint16_t>(lengthOrLiteral + 3),
                                                     static_cast<uint16_t>(distance)));
    ++symbols_;
    if (distance != 0) {
      ++matches_;
      distanceWeights_[DistanceCode(distance)]++;
    }
    if (level_ > 2 && symbols_ % 4096 == 0) {
      // Estimates the block's size in bits. With 4096 symbols, 1000 of them matches costing 10
      // distance bits each, it is 42768 bits or 5346 bytes; as under half the symbols are matches,
      // the block ends early once the span reaches 10694 bytes.
      uint32_t estimate = symbols_ * 8;
      for (int c = 0; c < 30; ++c)
        estimate += distanceWeights_[c] * (5 + kDistanceExtra[c]);
      const uint32_t span = cursor_ - static_cast<uint32_t>(origin_);
      if (matches_ < symbols_ / 2 && estimate / 8 < span / 2) return true;
    }
    return symbols_ == 32767;
  }

  // Closes the block at cursor_ and clears its counters. It leaves origin_ alone, so callers that
  // go on must set it to cursor_ afterwards.
  void Finish() {
    current_.coveredLength = cursor_ - static_cast<uint32_t>(origin_);
    blocks_.push_back(std::move(current_));
    current_ = {};
    symbols_ = 0;
    matches_ = 0;
    distanceWeights_.fill(0);
  }

  // Takes the match found at each position at once. held_ stays 2, so Search reports an
  // improvement only from length 3.
  void Greedy() {
    uint32_t candidate = 0, found = 0;
    held_ = 2;
    while (ahead_ != 0) {
      if (ahead_ >= 3) candidate = Insert(cursor_);
      if (candidate != 0 && cursor_ - candidate <= 32506) {
        // Lowers stop_ for good, which is harmless: ahead_ falls below 262 here only after the
        // input has run out, and from then on it only shrinks.
        stop_ = std::min(stop_, ahead_);
        found = std::min(Search(candidate), ahead_);
      }
      bool flush;
      if (found >= 3) {
        flush = Tally(cursor_ - source_, found - 3);
        ahead_ -= found;
        // After a short match each covered position is inserted, so later matches can start inside
        // it. After a long one they are skipped to save time, and the hash is seeded again at the
        // new cursor_ because it no longer rolled along.
        if (found <= lazy_ && ahead_ >= 3) {
          for (uint32_t i = 0; i + 1 < found; ++i)
            candidate = Insert(++cursor_);
          ++cursor_;
        } else {
          cursor_ += found;
          hash_ = ((window_[cursor_] << 5) ^ window_[cursor_ + 1]) & 0x7FFF;
        }
        found = 0;
      } else {
        flush = Tally(0, window_[cursor_]);
        --ahead_;
        ++cursor_;
      }
      if (flush) {
        Finish();
        origin_ = static_cast<int32_t>(cursor_);
      }
      // After a slide the kept candidate must move with the window, since with fewer than 3 bytes
      // left no Insert replaces it.
      if (ahead_ < 262 && Fill()) candidate = candidate >= 32768 ? candidate - 32768 : 0;
    }
    // Runs even with no symbols waiting, so empty input yields one empty block.
    Finish();
  }

  // Holds each match back by one byte and drops it if the next position has a longer one.
  // `pending` means the byte before cursor_ has not been recorded yet, and a length of 2 means no
  // match.
  void Lazy() {
    uint32_t candidate = 0, found = 2;
    bool pending = false;
    while (ahead_ != 0) {
      if (ahead_ >= 3) candidate = Insert(cursor_);
      held_ = found;
      const uint32_t heldSource = source_;
      found = 2;
      if (candidate != 0 && held_ < lazy_ && cursor_ - candidate <= 32506) {
        stop_ = std::min(stop_, ahead_);
        found = std::min(Search(candidate), ahead_);
        // A 3-byte match more than 4096 back is dropped in favour of literals.
        if (found == 3 && cursor_ - source_ > 4096) found = 2;
      }
      // The held match wins ties. It starts at cursor_ - 1, and that position and cursor_ are
      // already inserted: held_ 5 at cursor_ 101 covers 100 to 104, so the loop adds 102 to 104
      // and cursor_ ends at 105.
      if (held_ >= 3 && found <= held_) {
        // The last position with three input bytes after it, taken before ahead_ changes;
        // inserting beyond it would hash bytes that are not input.
        const uint32_t bound = cursor_ + ahead_ - 3;
        const bool flush = Tally(cursor_ - 1 - heldSource, held_ - 3);
        ahead_ -= held_ - 1;
        for (uint32_t i = 0; i + 2 < held_; ++i) {
          ++cursor_;
          if (cursor_ <= bound) candidate = Insert(cursor_);
        }
        ++cursor_;
        found = 2;
        pending = false;
        if (flush) {
          Finish();
          origin_ = static_cast<int32_t>(cursor_);
        }
      } else if (pending) {
        // The literal is the byte before cursor_, so a block ending here closes before cursor_
        // advances, and the current byte, still pending, belongs to the next block.
        if (Tally(0, window_[cursor_ - 1])) {
          Finish();
          origin_ = static_cast<int32_t>(cursor_);
        }
        ++cursor_;
        --ahead_;
      } else {
        pending = true;
        ++cursor_;
        --ahead_;
      }
      if (ahead_ < 262 && Fill()) candidate = candidate >= 32768 ? candidate - 32768 : 0;
    }
    // The last byte may still be waiting when the input ends. The returned flag does not matter,
    // as the block is closed next.
    if (pending) Tally(0, window_[cursor_ - 1]);
    Finish();
  }

  const Bytes& input_;
  size_t position_ = 0;
  int32_t level_;
  std::vector<uint8_t> window_;
  // starts_ holds the newest position for each hash; links_ holds, for each position modulo 32768,
  // the previous one with the same hash.
  std::vector<uint32_t> links_, starts_;
  uint32_t cut_, lazy_, stop_, budget_;
  uint32_t hash_ = 0, held_ = 2, cursor_ = 0, source_ = 0, ahead_ = 0;
  // Where the current block starts in the window. It is signed because a slide can push it below
  // 0: 10000 becomes -22768, and cursor_ minus it still gives the right span.
  int32_t origin_ = 0;
  bool exhausted_ = false;
  uint32_t symbols_ = 0, matches_ = 0;
  std::array<uint32_t, 30> distanceWeights_{};
  ReferenceBlock current_;
  std::vector<ReferenceBlock> blocks_;
};

}  // namespace

std::vector<ReferenceBlock> ReferenceParse(const Bytes& input, int32_t level) {
  return ReferenceParser(input, level).Run();
}

// --- Inputs
// --------------------------------------------------------------------------------------------

Bytes RandomBytes(size_t count, uint64_t seed) {
  std::mt19937_64 generator(seed);
  Bytes data(count);
  for (uint8_t& byte : data)
    byte = static_cast<uint8_t>(generator() >> 56);
  return data;
}

// Rejects a byte if it would complete a three-byte sequence already used, so the data offers no
// match of length 3 or more. `seen` has one flag for each of the 2^24 sequences.
Bytes RandomBytesWithoutRepeats(size_t count, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<bool> seen(1 << 24);
  Bytes data;
  while (data.size() < count) {
    const uint8_t byte = static_cast<uint8_t>(generator() >> 56);
    const size_t n = data.size();
    if (n >= 2) {
      const uint32_t triple = (uint32_t{data[n - 2]} << 16) | (uint32_t{data[n - 1]} << 8) | byte;
      if (seen[triple]) continue;
      seen[triple] = true;
    }
    data.push_back(byte);
  }
  return data;
}

// Joins `count` pieces picked at random from `kinds` random ones, giving long repeats at varied
// distances. `kinds` must be at least 1, as it is a divisor. The order comes from its own seed, so
// it does not reuse the draws that made the pieces.
Bytes ChunkedInput(size_t kinds, size_t chunkLength, size_t count, uint64_t seed) {
  const Bytes chunks = RandomBytes(kinds * chunkLength, seed);
  std::mt19937_64 generator(seed + 1);
  Bytes data;
  for (size_t i = 0; i < count; ++i) {
    const size_t kind = generator() % kinds;
    data.insert(data.end(), chunks.begin() + kind * chunkLength,
                chunks.begin() + (kind + 1) * chunkLength);
  }
  return data;
}

Bytes SampleText(size_t count, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string word;
    const int length = 2 + static_cast<int>(generator() % 8);
    for (int j = 0; j < length; ++j)
      word += static_cast<char>('a' + generator() % 26);
    words.push_back(word);
  }
  Bytes text;
  while (text.size() < count) {
    // Zipf-like: low indices far more often.
    const size_t index =
        static_cast<size_t>(words.size() * std::pow(double(generator() % 10000) / 10000.0, 3.0));
    // Cubing favours low indices: a draw of 0.5 gives 0.125 * 400 = 50, so about half the words
    // come from the first 50. The draw stays below 1, so the index never reaches 400.
    const std::string& word = words[index];
    text.insert(text.end(), word.begin(), word.end());
    const uint64_t r = generator() % 20;
    text.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
  }
  // The loop can overshoot, so the last word may be cut to reach the exact size.
  text.resize(count);
  return text;
}

// Mixes zero runs, 20-byte records and short random stretches in about 1/8, 3/8 and 1/2 of the
// draws.
Bytes SampleBinary(size_t count, uint64_t seed) {
  std::mt19937_64 generator(seed);
  Bytes data;
  uint32_t counter = 0;
  while (data.size() < count) {
    const uint64_t kind = generator() % 8;
    if (kind == 0) {
      data.insert(data.end(), 16 + generator() % 200, 0);  // a zero run
    } else if (kind < 4) {
      const uint8_t tag[] = {'R', 'E', 'C', static_cast<uint8_t>(kind)};
      data.insert(data.end(), tag, tag + 4);
      for (int i = 0; i < 4; ++i) {
        // Successive values rise by 0 to 6, so records resemble each other without being equal
        // throughout.
        const uint32_t value = counter++ * 3 + static_cast<uint32_t>(generator() % 4);
        for (int b = 0; b < 4; ++b)
          data.push_back(static_cast<uint8_t>(value >> (8 * b)));
      }
    } else {
      const size_t n = 1 + generator() % 24;
      for (size_t i = 0; i < n; ++i)
        data.push_back(static_cast<uint8_t>(generator() >> 56));
    }
  }
  data.resize(count);
  return data;
}

}  // namespace quorvex::testing
