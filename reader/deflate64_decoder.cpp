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
//   it is filled a byte at a time, with zero bytes past the end that are counted (phantomBytes_)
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
    bits_ = 0;
    bitCount_ = 0;
    phantomBytes_ = 0;
    finalBlock_ = false;
    writePos_ = 0;
    deliveredPos_ = 0;
  }

  DecodeStep Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) override {
    in_ = in;
    end_ = in + inSize;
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
    DropPhantomBytes();
    step.consumed = static_cast<uint32_t>(in_ - in);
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

  // The reader's position, saved before a unit so that a unit that runs out of input is undone.
  struct Mark {
    const uint8_t* in;
    uint64_t bits;
    uint32_t bitCount;
    uint32_t phantomBytes;
  };

  Mark Save() const { return {in_, bits_, bitCount_, phantomBytes_}; }

  // Ends a unit. Return values: true - the unit had its bits; false - it used bits past the end
  // of the input: the reader is back at `mark`, holding every byte that was left.
  bool Commit(const Mark& mark) {
    if (bitCount_ >= 8 * phantomBytes_) return true;
    in_ = mark.in;
    bits_ = mark.bits;
    bitCount_ = mark.bitCount;
    phantomBytes_ = mark.phantomBytes;
    DropPhantomBytes();
    while (in_ < end_) {  // fewer bits than one unit, so they fit the buffer
      bits_ |= uint64_t{*in_++} << bitCount_;
      bitCount_ += 8;
    }
    return false;
  }

  // Fills the bit buffer to at least kRefilledBits bits, with zero bytes past the input's end.
  void Refill() {
    if (end_ - in_ >= 8) {
      uint64_t word;
      std::memcpy(&word, in_, sizeof word);
      if constexpr (std::endian::native == std::endian::big) word = ByteSwap(word);
      const uint32_t taken = (63 - bitCount_) >> 3;
      bits_ |= word << bitCount_;
      in_ += taken;
      bitCount_ += 8 * taken;
      bits_ &= ~uint64_t{0} >> (64 - bitCount_);  // the part of a byte not taken stays out
      return;
    }
    while (bitCount_ < kRefilledBits) {
      if (in_ < end_) {
        bits_ |= uint64_t{*in_++} << bitCount_;
      } else {
        ++phantomBytes_;
      }
      bitCount_ += 8;
    }
  }

  static uint64_t ByteSwap(uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i)
      r = (r << 8) | ((v >> (8 * i)) & 0xff);
    return r;
  }

  // Takes the phantom zero bytes back out of the buffer; they sit above every real bit.
  void DropPhantomBytes() {
    if (phantomBytes_ == 0) return;
    bitCount_ -= std::min(bitCount_, 8 * phantomBytes_);
    bits_ &= bitCount_ == 0 ? 0 : ~uint64_t{0} >> (64 - bitCount_);
    phantomBytes_ = 0;
  }

  uint32_t TakeBits(uint32_t n) {
    const auto v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    bits_ >>= n;
    bitCount_ -= n;
    return v;
  }

  TableEntry Lookup(const TableEntry* table, uint32_t tableBits) {
    TableEntry e = table[bits_ & ((1u << tableBits) - 1)];
    if (e.extra & kSubtable) {
      TakeBits(e.bits);
      e = table[e.value + (bits_ & ((1u << (e.extra & kWidthMask)) - 1))];
    }
    TakeBits(e.bits);
    return e;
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
    const Mark mark = Save();
    Refill();
    const bool final = TakeBits(1) != 0;
    const uint32_t type = TakeBits(2);
    switch (type) {
      case 0: {  // stored: to a byte boundary, then the length and its complement
        TakeBits(bitCount_ & 7);
        const uint32_t length = TakeBits(16);
        const uint32_t complement = TakeBits(16);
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
        litLenCount_ = TakeBits(5) + 257;
        distanceCount_ = TakeBits(5) + 1;
        codeLengthCount_ = TakeBits(4) + 4;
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
    const Mark mark = Save();
    std::array<uint8_t, kCodeLengthSymbols> lengths{};
    for (uint32_t i = 0; i < codeLengthCount_; ++i) {
      if (i % 10 == 0) Refill();
      lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(TakeBits(3));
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
      const Mark mark = Save();
      Refill();
      const TableEntry e = Lookup(codeLengthTable_.data(), kCodeLengthTableBits);
      uint32_t repeat = 1;
      uint8_t value = 0;
      bool corrupt = e.extra == kInvalid;
      if (!corrupt && e.value < 16) {
        value = static_cast<uint8_t>(e.value);
      } else if (!corrupt && e.value == 16) {
        corrupt = lengthsRead_ == 0;
        if (!corrupt) value = lengths_[lengthsRead_ - 1];
        repeat = 3 + TakeBits(2);
      } else if (!corrupt) {
        repeat = e.value == 17 ? 3 + TakeBits(3) : 11 + TakeBits(7);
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
    DropPhantomBytes();
    while (storedLeft_ > 0 && bitCount_ >= 8 && writePos_ < kWindowCapacity) {
      window[writePos_++] = static_cast<uint8_t>(TakeBits(8));
      --storedLeft_;
    }
    if (bitCount_ == 0) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(
          {storedLeft_, static_cast<uint64_t>(end_ - in_), kWindowCapacity - writePos_}));
      if (n > 0) std::memcpy(window + writePos_, in_, n);
      in_ += n;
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
      const Mark mark = Save();
      Refill();
      const TableEntry e = Lookup(litLen_, kLitLenTableBits);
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
      const uint32_t length = e.value + TakeBits(e.extra);
      Refill();
      const TableEntry d = Lookup(distance_, kDistanceTableBits);
      if (d.extra == kInvalid) return Commit(mark) ? Progress::kCorrupt : Progress::kNeedInput;
      const uint32_t distance = d.value + TakeBits(d.extra);
      if (!Commit(mark)) return Progress::kNeedInput;
      if (distance > writePos_) return Progress::kCorrupt;
      CopyMatch(window + writePos_, distance, length);
      writePos_ += length;
    }
    return Progress::kRoom;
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
  const uint8_t* in_ = nullptr;   // the next byte of the offered input to take into the buffer
  const uint8_t* end_ = nullptr;  // the end of the offered input
  uint64_t bits_ = 0;             // taken input, the next bit lowest; bits above bitCount_ are 0
  uint32_t bitCount_ = 0;         // 0..64 bits in bits_, the top 8 * phantomBytes_ of them zeros
  uint32_t phantomBytes_ = 0;     // zero bytes put into the buffer past the input's end
  bool finalBlock_ = false;       // the block being decoded is the last one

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
