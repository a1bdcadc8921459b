// Deflate64 entries (method 9): deflate with a 64 KiB window, length code 285 standing for 3 plus
// 16 extra bits (lengths up to 65,538), and the distance codes 30 and 31 (bases 32,769 and
// 49,153, 14 extra bits each). No system library decodes it, so this file does, on its own.
//
// Shape:
// - The stream is read in units: a block header (with a stored block's length), the code counts,
//   the code length code lengths, one code length symbol, one literal, one match with its
//   distance. A unit never needs more than kMaxUnitBits bits. Before a unit the reader's state is
//   saved; a unit that runs past the input offered is undone, and the few bytes left are taken
//   into the bit buffer (they are fewer than the unit needs, so they fit), so that every call
//   consumes all the input it is offered, as the entry stream expects.
// - The bit buffer is filled eight bytes at a time while eight remain; near the end of the input
//   it is filled a byte at a time, with zero bytes past the end that are counted (phantomBytes)
//   and never taken for data: a unit that used them is undone, and they are dropped before a call
//   returns.
// - Output is decoded into a window of kWindowCapacity bytes that holds the 64 KiB of history
//   before the write position and the output not yet delivered; matches are copied eight bytes
//   at a time where the distance allows. When a longest match would no longer fit, the window
//   slides: the history and the undelivered bytes move to its front.
// - Huffman codes are decoded through a table indexed by the next kTableBits bits (codes longer
//   than that through a second-level table of the entry's prefix), so that a symbol costs one or
//   two lookups.
// Memory is bounded: the window and the tables, about 600 KiB, whatever the entry's size.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "reader/decoder.h"

namespace quorvex {
namespace {

inline constexpr uint32_t kWindowSize = 65536;      // the farthest distance a match may reach
inline constexpr uint32_t kMaxMatchLength = 65538;  // length code 285: 3 + 0xFFFF
inline constexpr uint32_t kCopySlack = 16;          // wide copies write up to 7 bytes past a match
// History, a longest match, and room for the output of many symbols between two slides: a slide
// moves at least 64 KiB, so the larger the room, the rarer.
inline constexpr uint32_t kWindowCapacity = 8 * kWindowSize;
static_assert(kWindowCapacity >= 2 * kWindowSize + kMaxMatchLength);

inline constexpr uint32_t kMaxCodeBits = 15;
inline constexpr uint32_t kLitLenSymbols = 288;  // 286 and 287 have lengths but are invalid
inline constexpr uint32_t kDistanceSymbols = 32;
inline constexpr uint32_t kCodeLengthSymbols = 19;
inline constexpr uint32_t kEndOfBlock = 256;
// The most bits one unit takes: a match, 15 + 16 for the length and 15 + 14 for the distance.
// A unit that runs out of input has fewer bits left than that, so they fit the buffer.
// After a refill the buffer holds at least kRefilledBits: enough for either half of a match, a
// block header with a stored block's length, or ten of the three-bit code length code lengths.
inline constexpr uint32_t kMaxUnitBits = 60;
inline constexpr uint32_t kRefilledBits = 56;
// The fast loop runs while this many bytes of input are left: a match refills twice, and a refill
// reads eight bytes and moves on by at most seven.
inline constexpr ptrdiff_t kFastInputMargin = 16;
static_assert(kMaxUnitBits <= 64 && 15 + 16 <= kRefilledBits && 3 + 7 + 32 <= kRefilledBits &&
              3 * 10 <= kRefilledBits && 3 * (19 - 10) <= kRefilledBits);

// Table entries. Representation: `value` is the literal byte, the base of a length or distance,
// or the first entry of a second-level table; `bits` the code bits the entry consumes; `extra`
// the extra bits that follow a length or distance code (0..16), or one of the kinds below.
struct TableEntry {
  uint16_t value = 0;
  uint8_t bits = 0;
  uint8_t extra = 0;
};
inline constexpr uint8_t kLiteral = 0x80;
inline constexpr uint8_t kEndBlock = 0x81;
inline constexpr uint8_t kInvalid = 0x82;    // a symbol no valid stream uses, or no code at all
inline constexpr uint8_t kSubtable = 0x40;   // | the width of the second-level table
inline constexpr uint8_t kWidthMask = 0x3f;  // the width in a kSubtable entry
inline constexpr uint8_t kExtraMask = 0x1f;  // keeps a kInvalid entry's extra bits in range

// Main table widths; codes longer go through second-level tables of (longest - width) bits, one
// per prefix, each no larger than 2^(15 - width) entries and at most one per long code.
inline constexpr uint32_t kLitLenTableBits = 10;
inline constexpr uint32_t kDistanceTableBits = 8;
inline constexpr uint32_t kCodeLengthTableBits = 7;
inline constexpr size_t kLitLenTableSize =
    (size_t{1} << kLitLenTableBits) + kLitLenSymbols * (size_t{1} << (15 - kLitLenTableBits));
inline constexpr size_t kDistanceTableSize =
    (size_t{1} << kDistanceTableBits) + kDistanceSymbols * (size_t{1} << (15 - kDistanceTableBits));
inline constexpr size_t kCodeLengthTableSize = size_t{1} << kCodeLengthTableBits;

struct SymbolMeaning {
  uint16_t value;
  uint8_t extra;
};

constexpr std::array<SymbolMeaning, 29> kLengths{
    {
        {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},  {8, 0},  {9, 0},  {10, 0},
        {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2}, {23, 2}, {27, 2}, {31, 2},
        {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4}, {83, 4}, {99, 4}, {115, 4},
        {131, 5}, {163, 5}, {195, 5}, {227, 5}, {3, 16},  // 285: deflate's 258 becomes 3 + 16 bits
    }};
constexpr std::array<SymbolMeaning, kDistanceSymbols> kDistances{{
    {1, 0},      {2, 0},      {3, 0},      {4, 0},      {5, 1},     {7, 1},     {9, 2},
    {13, 2},     {17, 3},     {25, 3},     {33, 4},     {49, 4},    {65, 5},    {97, 5},
    {129, 6},    {193, 6},    {257, 7},    {385, 7},    {513, 8},   {769, 8},   {1025, 9},
    {1537, 9},   {2049, 10},  {3073, 10},  {4097, 11},  {6145, 11}, {8193, 12}, {12289, 12},
    {16385, 13}, {24577, 13}, {32769, 14}, {49153, 14},
}};
// The order in which the code length code lengths are stored.
constexpr std::array<uint8_t, kCodeLengthSymbols> kCodeLengthOrder{
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class CodeKind { kCodeLengths, kLitLen, kDistance };

TableEntry MeaningOf(CodeKind kind, uint32_t symbol) {
  switch (kind) {
    case CodeKind::kCodeLengths:
      return {static_cast<uint16_t>(symbol), 0, 0};
    case CodeKind::kLitLen:
      if (symbol < kEndOfBlock) return {static_cast<uint16_t>(symbol), 0, kLiteral};
      if (symbol == kEndOfBlock) return {0, 0, kEndBlock};
      if (symbol - 257 < kLengths.size()) {
        return {kLengths[symbol - 257].value, 0, kLengths[symbol - 257].extra};
      }
      return {0, 0, kInvalid};
    case CodeKind::kDistance:
      return {kDistances[symbol].value, 0, kDistances[symbol].extra};
  }
  return {0, 0, kInvalid};
}

uint32_t ReverseBits(uint32_t code, uint32_t length) {
  uint32_t reversed = 0;
  for (uint32_t i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Builds the decoding table of a canonical code from its lengths.
// Return values: true - built (entries no code reaches are kInvalid, and so are all of them when
// no symbol has a length); false - the lengths over-subscribe the code space, or leave part of
// it unused where that is not allowed: only a code of a single one-bit symbol may be incomplete,
// and a code length code never.
bool BuildTable(CodeKind kind, const uint8_t* lengths, uint32_t count, uint32_t tableBits,
                TableEntry* table) {
  std::array<uint32_t, kMaxCodeBits + 1> perLength{};
  for (uint32_t s = 0; s < count; ++s)
    ++perLength[lengths[s]];
  perLength[0] = 0;
  int32_t left = 1;
  uint32_t longest = 0;
  for (uint32_t n = 1; n <= kMaxCodeBits; ++n) {
    left = (left << 1) - static_cast<int32_t>(perLength[n]);
    if (left < 0) return false;  // over-subscribed
    if (perLength[n] != 0) longest = n;
  }
  if (left > 0 && longest != 0 && (kind == CodeKind::kCodeLengths || longest != 1)) return false;

  const uint32_t mainSize = 1u << tableBits;
  std::fill_n(table, mainSize, TableEntry{0, 0, kInvalid});
  if (longest == 0) return true;

  // The first canonical code of each length.
  std::array<uint32_t, kMaxCodeBits + 2> nextCode{};
  for (uint32_t n = 1, code = 0; n <= kMaxCodeBits; ++n) {
    code = (code + perLength[n - 1]) << 1;
    nextCode[n] = code;
  }
  const uint32_t subWidth = longest > tableBits ? longest - tableBits : 0;
  uint32_t nextSubtable = mainSize;
  // Symbols by length, then by number: canonical order, in which the long codes that share a
  // main-table prefix follow one another.
  for (uint32_t n = 1; n <= longest; ++n) {
    for (uint32_t s = 0; s < count; ++s) {
      if (lengths[s] != n) continue;
      const uint32_t reversed = ReverseBits(nextCode[n]++, n);
      TableEntry entry = MeaningOf(kind, s);
      if (n <= tableBits) {
        entry.bits = static_cast<uint8_t>(n);
        for (uint32_t i = reversed; i < mainSize; i += 1u << n)
          table[i] = entry;
        continue;
      }
      TableEntry& pointer = table[reversed & (mainSize - 1)];
      if (pointer.extra == kInvalid) {
        pointer = {static_cast<uint16_t>(nextSubtable), static_cast<uint8_t>(tableBits),
                   static_cast<uint8_t>(kSubtable | subWidth)};
        std::fill_n(table + nextSubtable, size_t{1} << subWidth, TableEntry{0, 0, kInvalid});
        nextSubtable += 1u << subWidth;
      }
      entry.bits = static_cast<uint8_t>(n - tableBits);
      for (uint32_t i = reversed >> tableBits; i < (1u << subWidth); i += 1u << (n - tableBits)) {
        table[pointer.value + i] = entry;
      }
    }
  }
  return true;
}

// The input as bits, the next bit lowest.
// Invariants: count <= 64; the bits of `bits` at and above `count` are 0; the top
// 8 * phantomBytes of the counted bits are zero bytes put in past the input's end.
struct BitReader {
  const uint8_t* in = nullptr;   // the next byte of the offered input to take into the buffer
  const uint8_t* end = nullptr;  // the end of the offered input
  uint64_t bits = 0;
  uint32_t count = 0;
  uint32_t phantomBytes = 0;

  // True when more bits were taken than the input held.
  bool Overran() const { return count < 8 * phantomBytes; }

  // Fills the buffer to at least kRefilledBits bits, with zero bytes past the input's end.
  void Refill() {
    if (end - in >= 8) {
      RefillFast();
      return;
    }
    while (count < kRefilledBits) {
      if (in < end) {
        bits |= uint64_t{*in++} << count;
      } else {
        ++phantomBytes;
      }
      count += 8;
    }
  }

  // Precondition: end - in >= 8.
  void RefillFast() {
    uint64_t word;
    std::memcpy(&word, in, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = ByteSwap(word);
    const uint32_t taken = (63 - count) >> 3;
    bits |= word << count;
    in += taken;
    count += 8 * taken;
    bits &= ~uint64_t{0} >> (64 - count);  // the part of a byte not taken stays out
  }

  static uint64_t ByteSwap(uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i)
      r = (r << 8) | ((v >> (8 * i)) & 0xff);
    return r;
  }

  // Takes the phantom zero bytes back out of the buffer; they sit above every real bit.
  void DropPhantomBytes() {
    if (phantomBytes == 0) return;
    count -= std::min(count, 8 * phantomBytes);
    bits &= count == 0 ? 0 : ~uint64_t{0} >> (64 - count);
    phantomBytes = 0;
  }

  // Precondition: n <= count.
  uint32_t Take(uint32_t n) {
    const auto v = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
    bits >>= n;
    count -= n;
    return v;
  }

  // The next symbol of `table`, its code bits taken.
  TableEntry Lookup(const TableEntry* table, uint32_t tableBits) {
    TableEntry e = table[bits & ((1u << tableBits) - 1)];
    if (e.extra & kSubtable) {
      Take(e.bits);
      e = table[e.value + (bits & ((1u << (e.extra & kWidthMask)) - 1))];
    }
    Take(e.bits);
    return e;
  }
};

class Deflate64Decoder final : public Decoder {
 public:
  Deflate64Decoder() {
    // The fixed code: literal/length lengths 8, 9, 7, 8 by range, every distance 5 bits.
    std::array<uint8_t, kLitLenSymbols> litLen{};
    std::fill(litLen.begin(), litLen.begin() + 144, 8);
    std::fill(litLen.begin() + 144, litLen.begin() + 256, 9);
    std::fill(litLen.begin() + 256, litLen.begin() + 280, 7);
    std::fill(litLen.begin() + 280, litLen.end(), 8);
    std::array<uint8_t, kDistanceSymbols> distance{};
    distance.fill(5);
    BuildTable(CodeKind::kLitLen, litLen.data(), kLitLenSymbols, kLitLenTableBits,
               fixedLitLen_.data());
    BuildTable(CodeKind::kDistance, distance.data(), kDistanceSymbols, kDistanceTableBits,
               fixedDistance_.data());
  }

  void Start() override {
    state_ = State::kBlockHeader;
    reader_ = BitReader{};
    finalBlock_ = false;
    writePos_ = 0;
    deliveredPos_ = 0;
  }

  DecodeStep Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) override {
    reader_.in = in;
    reader_.end = in + inSize;
    DecodeStep step;
    if (!window_) return {STATUS_INFLATE_MEMORY_ERROR};
    step.produced = Deliver(out, outSize);
    while (step.status == STATUS_OK && state_ != State::kDone && step.produced < outSize) {
      MakeRoom();
      const Progress progress = Run();
      step.produced += Deliver(out + step.produced, outSize - step.produced);
      if (progress == Progress::kCorrupt) step.status = STATUS_INFLATE_DATA_ERROR;
      if (progress == Progress::kNeedInput) break;
    }
    reader_.DropPhantomBytes();
    step.consumed = static_cast<uint32_t>(reader_.in - in);
    step.ended = state_ == State::kDone && deliveredPos_ == writePos_;
    return step;
  }

 private:
  enum class State {
    kBlockHeader,
    kCodeLengthCodes,
    kCodeLengths,
    kSymbols,
    kStoredCopy,
    kDone,
  };
  enum class Progress {
    kNext,       // go on with the next state
    kRoom,       // the window needs delivering or sliding before more is decoded
    kNeedInput,  // the input ends inside the next unit (or the stream is done)
    kCorrupt,
  };

  // Ends a unit begun at `mark`. Return values: true - the unit had its bits; false - it used
  // bits past the end of the input: the reader is back at `mark`, holding every byte that was
  // left (fewer bits than one unit, so they fit the buffer).
  bool Commit(const BitReader& mark) {
    if (!reader_.Overran()) return true;
    reader_ = mark;
    reader_.DropPhantomBytes();
    while (reader_.in < reader_.end) {
      reader_.bits |= uint64_t{*reader_.in++} << reader_.count;
      reader_.count += 8;
    }
    return false;
  }

  // Delivers undelivered window bytes into [out, out + room); returns how many.
  uint32_t Deliver(uint8_t* out, uint32_t room) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(room, writePos_ - deliveredPos_));
    if (n > 0) std::memcpy(out, window_.get() + deliveredPos_, n);
    deliveredPos_ += n;
    return n;
  }

  // Slides the window once a longest match no longer fits behind the write position, keeping the
  // history a distance can reach and everything not yet delivered.
  void MakeRoom() {
    if (writePos_ + kMaxMatchLength <= kWindowCapacity) return;
    const uint32_t keepFrom = std::min(deliveredPos_, writePos_ - kWindowSize);
    if (keepFrom == 0) return;
    std::memmove(window_.get(), window_.get() + keepFrom, writePos_ - keepFrom);
    writePos_ -= keepFrom;
    deliveredPos_ -= keepFrom;
  }

  bool HasRoom() const { return writePos_ + kMaxMatchLength <= kWindowCapacity; }

  Progress Run() {
    for (;;) {
      Progress p = Progress::kNeedInput;
      switch (state_) {
        case State::kBlockHeader:
          p = ReadBlockHeader();
          break;
        case State::kCodeLengthCodes:
          p = ReadCodeLengthCodes();
          break;
        case State::kCodeLengths:
          p = ReadCodeLengths();
          break;
        case State::kSymbols:
          p = DecodeSymbols();
          break;
        case State::kStoredCopy:
          p = CopyStored();
          break;
        case State::kDone:
          break;
      }
      if (p != Progress::kNext) return p;
    }
  }

  Progress ReadBlockHeader() {
    if (finalBlock_) {
      state_ = State::kDone;
      return Progress::kNeedInput;
    }
    const BitReader mark = reader_;
    reader_.Refill();
    const bool final = reader_.Take(1) != 0;
    const uint32_t type = reader_.Take(2);
    switch (type) {
      case 0: {  // stored: to a byte boundary, then the length and its complement
        reader_.Take(reader_.count & 7);
        const uint32_t length = reader_.Take(16);
        const uint32_t complement = reader_.Take(16);
        if (!Commit(mark)) return Progress::kNeedInput;
        if ((length ^ 0xffff) != complement) return Progress::kCorrupt;
        storedLeft_ = length;
        state_ = State::kStoredCopy;
        break;
      }
      case 1:
        if (!Commit(mark)) return Progress::kNeedInput;
        litLen_ = fixedLitLen_.data();
        distance_ = fixedDistance_.data();
        state_ = State::kSymbols;
        break;
      case 2:
        litLenCount_ = reader_.Take(5) + 257;
        distanceCount_ = reader_.Take(5) + 1;
        codeLengthCount_ = reader_.Take(4) + 4;
        if (!Commit(mark)) return Progress::kNeedInput;
        state_ = State::kCodeLengthCodes;
        break;
      default:
        if (!Commit(mark)) return Progress::kNeedInput;
        return Progress::kCorrupt;
    }
    finalBlock_ = final;
    return Progress::kNext;
  }

  Progress ReadCodeLengthCodes() {
    const BitReader mark = reader_;
    std::array<uint8_t, kCodeLengthSymbols> lengths{};
    for (uint32_t i = 0; i < codeLengthCount_; ++i) {
      if (i % 10 == 0) reader_.Refill();
      lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(reader_.Take(3));
    }
    if (!Commit(mark)) return Progress::kNeedInput;
    if (!BuildTable(CodeKind::kCodeLengths, lengths.data(), kCodeLengthSymbols,
                    kCodeLengthTableBits, codeLengthTable_.data())) {
      return Progress::kCorrupt;
    }
    lengthsRead_ = 0;
    state_ = State::kCodeLengths;
    return Progress::kNext;
  }

  Progress ReadCodeLengths() {
    const uint32_t total = litLenCount_ + distanceCount_;
    while (lengthsRead_ < total) {
      const BitReader mark = reader_;
      reader_.Refill();
      const TableEntry e = reader_.Lookup(codeLengthTable_.data(), kCodeLengthTableBits);
      uint32_t repeat = 1;
      uint8_t value = 0;
      bool corrupt = e.extra == kInvalid;
      if (!corrupt && e.value < 16) {
        value = static_cast<uint8_t>(e.value);
      } else if (!corrupt && e.value == 16) {
        corrupt = lengthsRead_ == 0;
        if (!corrupt) value = lengths_[lengthsRead_ - 1];
        repeat = 3 + reader_.Take(2);
      } else if (!corrupt) {
        repeat = e.value == 17 ? 3 + reader_.Take(3) : 11 + reader_.Take(7);
      }
      if (!Commit(mark)) return Progress::kNeedInput;
      if (corrupt || repeat > total - lengthsRead_) return Progress::kCorrupt;
      std::fill_n(lengths_.begin() + lengthsRead_, repeat, value);
      lengthsRead_ += repeat;
    }
    // Lengths run on from the literal/length code into the distance code.
    std::array<uint8_t, kLitLenSymbols> litLen{};
    std::array<uint8_t, kDistanceSymbols> distance{};
    std::copy_n(lengths_.begin(), litLenCount_, litLen.begin());
    std::copy_n(lengths_.begin() + litLenCount_, distanceCount_, distance.begin());
    if (litLen[kEndOfBlock] == 0 ||
        !BuildTable(CodeKind::kLitLen, litLen.data(), kLitLenSymbols, kLitLenTableBits,
                    dynamicLitLen_.data()) ||
        !BuildTable(CodeKind::kDistance, distance.data(), kDistanceSymbols, kDistanceTableBits,
                    dynamicDistance_.data())) {
      return Progress::kCorrupt;
    }
    litLen_ = dynamicLitLen_.data();
    distance_ = dynamicDistance_.data();
    state_ = State::kSymbols;
    return Progress::kNext;
  }

  // Copies a stored block's bytes, first those the bit buffer holds (it is at a byte boundary),
  // then straight from the input.
  Progress CopyStored() {
    uint8_t* const window = window_.get();
    reader_.DropPhantomBytes();
    while (storedLeft_ > 0 && reader_.count >= 8 && writePos_ < kWindowCapacity) {
      window[writePos_++] = static_cast<uint8_t>(reader_.Take(8));
      --storedLeft_;
    }
    if (reader_.count == 0) {
      const auto n = static_cast<uint32_t>(
          std::min<uint64_t>({storedLeft_, static_cast<uint64_t>(reader_.end - reader_.in),
                              kWindowCapacity - writePos_}));
      if (n > 0) std::memcpy(window + writePos_, reader_.in, n);
      reader_.in += n;
      writePos_ += n;
      storedLeft_ -= n;
    }
    if (storedLeft_ == 0) {
      state_ = State::kBlockHeader;
      return Progress::kNext;
    }
    return writePos_ == kWindowCapacity ? Progress::kRoom : Progress::kNeedInput;
  }

  // The hot loop: literals and matches until the block ends, the window is full or the input
  // runs out.
  Progress DecodeSymbols() {
    uint8_t* const window = window_.get();
    while (HasRoom()) {
      if (reader_.end - reader_.in >= kFastInputMargin) {
        if (const std::optional<Progress> p = DecodeSymbolsFast()) return *p;
        continue;
      }
      const BitReader mark = reader_;
      reader_.Refill();
      const TableEntry e = reader_.Lookup(litLen_, kLitLenTableBits);
      if (e.extra == kLiteral) {
        if (!Commit(mark)) return Progress::kNeedInput;
        window[writePos_++] = static_cast<uint8_t>(e.value);
        continue;
      }
      if (e.extra == kEndBlock) {
        if (!Commit(mark)) return Progress::kNeedInput;
        state_ = State::kBlockHeader;
        return Progress::kNext;
      }
      if (e.extra == kInvalid) return Commit(mark) ? Progress::kCorrupt : Progress::kNeedInput;
      const uint32_t length = e.value + reader_.Take(e.extra);
      reader_.Refill();
      const TableEntry d = reader_.Lookup(distance_, kDistanceTableBits);
      if (d.extra == kInvalid) return Commit(mark) ? Progress::kCorrupt : Progress::kNeedInput;
      const uint32_t distance = d.value + reader_.Take(d.extra);
      if (!Commit(mark)) return Progress::kNeedInput;
      if (distance > writePos_) return Progress::kCorrupt;
      CopyMatch(window + writePos_, distance, length);
      writePos_ += length;
    }
    return Progress::kRoom;
  }

  // The hot loop while the input is far from its end: no unit can run out of input, so none is
  // saved or undone, and the reader and the write position stay in registers (the window's bytes
  // could alias the decoder's fields). Return values: none - the input came within
  // kFastInputMargin bytes of its end; else what DecodeSymbols returns.
  std::optional<Progress> DecodeSymbolsFast() {
    BitReader r = reader_;
    uint8_t* const window = window_.get();
    const TableEntry* const litLen = litLen_;
    const TableEntry* const distances = distance_;
    uint32_t pos = writePos_;
    std::optional<Progress> result;
    while (r.end - r.in >= kFastInputMargin) {
      if (pos > kWindowCapacity - kMaxMatchLength) {
        result = Progress::kRoom;
        break;
      }
      r.RefillFast();
      const TableEntry e = r.Lookup(litLen, kLitLenTableBits);
      if (e.extra == kLiteral) {
        window[pos++] = static_cast<uint8_t>(e.value);
        continue;
      }
      if (e.extra == kEndBlock) {
        state_ = State::kBlockHeader;
        result = Progress::kNext;
        break;
      }
      if (e.extra == kInvalid) {
        result = Progress::kCorrupt;
        break;
      }
      const uint32_t length = e.value + r.Take(e.extra);
      r.RefillFast();
      const TableEntry d = r.Lookup(distances, kDistanceTableBits);
      const uint32_t distance = d.value + r.Take(d.extra & kExtraMask);
      if (d.extra == kInvalid || distance > pos) {
        result = Progress::kCorrupt;
        break;
      }
      CopyMatch(window + pos, distance, length);
      pos += length;
    }
    reader_ = r;
    writePos_ = pos;
    return result;
  }

  // Copies `length` bytes from `distance` back; may write up to 7 bytes past them.
  static void CopyMatch(uint8_t* to, uint32_t distance, uint32_t length) {
    const uint8_t* from = to - distance;
    uint8_t* const stop = to + length;
    if (distance >= 8) {
      do {
        std::memcpy(to, from, 8);
        to += 8;
        from += 8;
      } while (to < stop);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      do {
        *to++ = *from++;
      } while (to < stop);
    }
  }

  struct FreeBytes {
    void operator()(uint8_t* p) const { delete[] p; }
  };

  State state_ = State::kBlockHeader;
  BitReader reader_;
  bool finalBlock_ = false;  // the block being decoded is the last one

  uint32_t litLenCount_ = 0;      // 257..288 literal/length code lengths in this block
  uint32_t distanceCount_ = 0;    // 1..32 distance code lengths
  uint32_t codeLengthCount_ = 0;  // 4..19 code length code lengths
  uint32_t lengthsRead_ = 0;      // code lengths read so far, of litLenCount_ + distanceCount_
  uint32_t storedLeft_ = 0;       // bytes of the stored block not yet copied
  std::array<uint8_t, kLitLenSymbols + kDistanceSymbols> lengths_{};

  const TableEntry* litLen_ = nullptr;  // the current block's codes
  const TableEntry* distance_ = nullptr;
  std::array<TableEntry, kCodeLengthTableSize> codeLengthTable_{};
  std::array<TableEntry, kLitLenTableSize> dynamicLitLen_{};
  std::array<TableEntry, kDistanceTableSize> dynamicDistance_{};
  std::array<TableEntry, kLitLenTableSize> fixedLitLen_{};
  std::array<TableEntry, kDistanceTableSize> fixedDistance_{};

  // Invariants: deliveredPos_ <= writePos_ <= kWindowCapacity - kMaxMatchLength before a symbol;
  // the kWindowSize bytes before writePos_ (or all of them, nearer the start) are history.
  std::unique_ptr<uint8_t[]> window_{new (std::nothrow) uint8_t[kWindowCapacity + kCopySlack]};
  uint32_t writePos_ = 0;
  uint32_t deliveredPos_ = 0;

 public:
  bool Allocated() const { return window_ != nullptr; }
};

}  // namespace

std::unique_ptr<Decoder> MakeDeflate64Decoder(uint32_t /*method*/) {
  std::unique_ptr<Decoder> decoder = MakeDecoderOrNull<Deflate64Decoder>();
  if (decoder && !static_cast<Deflate64Decoder&>(*decoder).Allocated()) decoder.reset();
  return decoder;
}

}  // namespace quorvex
