// The Deflate64 decoder: 7z's archives (tests/fixtures/deflate64.zip, and a large one made at test
// time where 7z is installed) fed in pieces of every size, and streams written bit by bit for
// what only Deflate64 has (length code 285's 16 extra bits, distance codes 30 and 31) and for
// every way a stream can be corrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "reader/decoder.h"
#include "tests/reader/reader_fixture.h"
#include "zipformat/crc32.h"

namespace quorvex {
namespace {

using namespace test;

// --- Feeding the decoder -------------------------------------------------------------------------

struct Decoded {
  ReaderStatus status = STATUS_OK;
  bool ended = false;
  Bytes out;
};

// Offers `stream` at most `inPiece` bytes and `outPiece` bytes of room at a time, as the entry
// stream does: input not consumed is offered again with more behind it, and a call with no input
// once all was offered. Stops at the end, a failure, or a call that moves nothing.
Decoded Feed(Decoder& decoder, const Bytes& stream, size_t inPiece, size_t outPiece) {
  decoder.Start();
  Decoded result;
  Bytes room(outPiece);
  size_t offered = 0;
  for (;;) {
    const size_t n = std::min(inPiece, stream.size() - offered);
    const DecodeStep step = decoder.Decode(stream.data() + offered, static_cast<uint32_t>(n),
                                           room.data(), static_cast<uint32_t>(room.size()));
    result.out.insert(result.out.end(), room.begin(), room.begin() + step.produced);
    offered += step.consumed;
    result.status = step.status;
    result.ended = step.ended;
    if (step.ended || step.status != STATUS_OK) return result;
    if (step.consumed == 0 && step.produced == 0 && offered == stream.size()) return result;
  }
}

std::unique_ptr<Decoder> NewDecoder() {
  std::unique_ptr<Decoder> decoder = MakeDeflate64Decoder(9);
  EXPECT_NE(decoder, nullptr);
  return decoder;
}

// --- 7z's archives -------------------------------------------------------------------------------

struct RawEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t size = 0;
  Bytes data;
};

// The entries of an archive without Zip64 records, by its central directory.
std::vector<RawEntry> RawEntries(const Bytes& zip) {
  size_t end = zip.size() - 22;
  while (end > 0 && Le32(zip, end) != 0x06054b50)
    --end;
  std::vector<RawEntry> entries;
  size_t at = Le32(zip, end + 16);
  for (uint32_t i = 0; i < Le16(zip, end + 10); ++i) {
    RawEntry entry;
    entry.method = Le16(zip, at + 10);
    entry.crc = Le32(zip, at + 16);
    entry.size = Le32(zip, at + 24);
    const size_t nameLength = Le16(zip, at + 28);
    entry.name.assign(zip.begin() + at + 46, zip.begin() + at + 46 + nameLength);
    const size_t local = Le32(zip, at + 42);
    const size_t data = local + 30 + Le16(zip, local + 26) + Le16(zip, local + 28);
    entry.data.assign(zip.begin() + data, zip.begin() + data + Le32(zip, at + 20));
    at += 46 + nameLength + Le16(zip, at + 30) + Le16(zip, at + 32);
    entries.push_back(std::move(entry));
  }
  return entries;
}

uint32_t CrcOf(const Bytes& bytes) {
  return Crc32Update(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

Bytes Fixture() {
  return ReadFileBytes(std::filesystem::path(QUORVEX_FIXTURES_DIR) / "deflate64.zip");
}

struct Pieces {
  size_t in;
  size_t out;
};

void PrintTo(const Pieces& p, std::ostream* out) {
  *out << "in " << p.in << ", out " << p.out;
}

class SevenZipDeflate64 : public ::testing::TestWithParam<Pieces> {};

// Every entry decodes to its size and CRC-32 however the input and the room are cut: a unit that
// runs out of input is taken up again exactly where it stopped.
TEST_P(SevenZipDeflate64, DecodesEveryEntryInAnyPieces) {
  std::unique_ptr<Decoder> decoder = NewDecoder();
  size_t deflate64Entries = 0;
  for (const RawEntry& entry : RawEntries(Fixture())) {
    if (entry.method != 9) continue;
    ++deflate64Entries;
    const Decoded d = Feed(*decoder, entry.data, GetParam().in, GetParam().out);
    EXPECT_EQ(d.status, STATUS_OK) << entry.name;
    EXPECT_TRUE(d.ended) << entry.name;
    EXPECT_EQ(d.out.size(), entry.size) << entry.name;
    EXPECT_EQ(CrcOf(d.out), entry.crc) << entry.name;
  }
  EXPECT_EQ(deflate64Entries, 4u);
}

INSTANTIATE_TEST_SUITE_P(Pieces, SevenZipDeflate64,
                         ::testing::Values(Pieces{1 << 20, 1 << 20}, Pieces{1, 1 << 20},
                                           Pieces{7, 3}, Pieces{4096, 1}, Pieces{65536, 100000}));

// A stream cut anywhere never ends: the decoder waits for more (the entry stream then fails the
// entry), even when the output is all there and only the end of the last block is missing.
TEST(Deflate64, AStreamCutShortNeverEnds) {
  std::unique_ptr<Decoder> decoder = NewDecoder();
  for (const RawEntry& entry : RawEntries(Fixture())) {
    if (entry.method != 9) continue;
    for (const size_t keep : {size_t{0}, size_t{1}, entry.data.size() / 2, entry.data.size() - 1}) {
      const Bytes cut(entry.data.begin(), entry.data.begin() + keep);
      const Decoded d = Feed(*decoder, cut, 997, 1 << 20);
      EXPECT_EQ(d.status, STATUS_OK) << entry.name << " cut to " << keep;
      EXPECT_FALSE(d.ended) << entry.name << " cut to " << keep;
    }
  }
}

// Through the reader: the method table starts the decoder, and the entry's CRC-32 is checked.
TEST(Deflate64, TheReaderExtractsSevenZipsArchive) {
  OpenedArchive opened(Fixture());
  ASSERT_EQ(opened.openResult, RESULT_OK);
  for (int32_t i = 0; i < 5; ++i) {
    EntryInfo info;
    ASSERT_EQ(GetEntryInfo(*opened.reader, i, info), RESULT_OK);
    EXPECT_EQ(ExtractEntry(*opened.reader, i, info.name), RESULT_OK) << i;
  }
}

TEST(Deflate64, AWrongCrcFailsTheEntry) {
  const std::vector<RawEntry> raw = RawEntries(Fixture());
  const auto text =
      std::find_if(raw.begin(), raw.end(), [](const RawEntry& e) { return e.name == "text.txt"; });
  ASSERT_NE(text, raw.end());
  TestEntry entry;
  entry.name = "text.txt";
  entry.method = 9;
  entry.compressed = text->data;
  entry.content = Bytes(text->size);  // the size is right, the CRC-32 is that of zeros
  OpenedArchive opened(BuildArchive({entry}));
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"text.txt"), RESULT_CODEC_FAILED);
}

// A large archive where 7z is installed: megabytes of text, noise and far repeats in one entry,
// so that the window slides many times, and the same through the reader.
TEST(Deflate64, SevenZipsLargeEntryComesOutWhole) {
  if (!HaveProgram("7z")) GTEST_SKIP() << "'7z' is not installed (Debian p7zip-full)";
  ScratchDir dir;
  Bytes content;
  const Bytes noise = RandomBytes(1 << 20, 64);
  const Bytes text = CompressibleBytes(3 << 20, 9);
  content.insert(content.end(), text.begin(), text.end());
  content.insert(content.end(), noise.begin(), noise.end());
  for (size_t back : {40000, 60000, 65536}) {
    content.insert(content.end(), content.end() - back, content.end() - back + 30000);
  }
  content.insert(content.end(), text.begin(), text.begin() + (1 << 20));
  WriteFileBytes(dir / "large.bin", content);
  ASSERT_EQ(RunShell("7z a -tzip -mm=Deflate64 big.zip large.bin", dir.path()).exitStatus, 0);
  const std::vector<RawEntry> raw = RawEntries(ReadFileBytes(dir / "big.zip"));
  ASSERT_EQ(raw.size(), 1u);
  ASSERT_EQ(raw[0].method, 9);
  std::unique_ptr<Decoder> decoder = NewDecoder();
  const Decoded d = Feed(*decoder, raw[0].data, 32768, 65536);
  EXPECT_TRUE(d.ended);
  EXPECT_TRUE(d.out == content);

  OpenedArchive opened(ReadFileBytes(dir / "big.zip"));
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, u"large.bin"), RESULT_OK);
  EXPECT_TRUE(ReadFileBytes(opened.Out("large.bin")) == content);
}

// --- Streams written bit by bit ------------------------------------------------------------------

class BitWriter {
 public:
  void Put(uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (used_ % 8));
      ++used_;
    }
  }
  // A Huffman code goes most significant bit first.
  void PutCode(uint32_t code, uint32_t length) {
    for (uint32_t i = length; i-- > 0;)
      Put((code >> i) & 1, 1);
  }
  void AlignToByte() { used_ = (used_ + 7) / 8 * 8; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t used_ = 0;
};

// Canonical codes from lengths (assumed to form a valid code where a test uses them).
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> codes(lengths.size());
  uint32_t code = 0;
  for (uint8_t length = 1; length <= 15; ++length) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == length) codes[s] = code++;
    }
    code <<= 1;
  }
  return codes;
}

// One symbol of the code length code: 0..15, or 16, 17, 18 with their extra bits.
struct LengthSymbol {
  uint8_t symbol;
  uint32_t extra = 0;
};

// A dynamic block: the code length code gives 4 bits to symbols 0..12 and 5 bits to 13..18, a
// complete code; the lengths follow one symbol each unless `symbols` says otherwise.
class DynamicBlock {
 public:
  DynamicBlock(BitWriter& bits, bool final, const std::vector<uint8_t>& litLen,
               const std::vector<uint8_t>& distance,
               std::optional<std::vector<LengthSymbol>> symbols = std::nullopt)
      : bits_(bits),
        litLen_(CanonicalCodes(litLen)),
        litLenLengths_(litLen),
        distance_(CanonicalCodes(distance)),
        distanceLengths_(distance) {
    std::vector<uint8_t> codeLengthLengths(19, 4);
    std::fill(codeLengthLengths.begin() + 13, codeLengthLengths.end(), 5);
    const std::vector<uint32_t> codeLengthCodes = CanonicalCodes(codeLengthLengths);
    bits.Put(final ? 1 : 0, 1);                               // BFINAL
    bits.Put(2, 2);                                           // BTYPE: dynamic
    bits.Put(static_cast<uint32_t>(litLen.size() - 257), 5);  // HLIT
    bits.Put(static_cast<uint32_t>(distance.size() - 1), 5);  // HDIST
    bits.Put(19 - 4, 4);                                      // HCLEN: all 19
    for (uint8_t s : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15}) {
      bits.Put(codeLengthLengths[s], 3);
    }
    if (!symbols) {
      symbols.emplace();
      for (uint8_t length : litLen)
        symbols->push_back({length});
      for (uint8_t length : distance)
        symbols->push_back({length});
    }
    for (const LengthSymbol& s : *symbols) {
      bits.PutCode(codeLengthCodes[s.symbol], codeLengthLengths[s.symbol]);
      if (s.symbol == 16) bits.Put(s.extra, 2);
      if (s.symbol == 17) bits.Put(s.extra, 3);
      if (s.symbol == 18) bits.Put(s.extra, 7);
    }
  }

  void Literal(uint32_t symbol) { bits_.PutCode(litLen_[symbol], litLenLengths_[symbol]); }
  // A match by its codes: the length code with its extra bits, the distance code with its.
  void Match(uint32_t lengthCode, uint32_t lengthExtra, uint32_t lengthExtraBits,
             uint32_t distanceCode, uint32_t distanceExtra, uint32_t distanceExtraBits) {
    Literal(lengthCode);
    bits_.Put(lengthExtra, lengthExtraBits);
    bits_.PutCode(distance_[distanceCode], distanceLengths_[distanceCode]);
    bits_.Put(distanceExtra, distanceExtraBits);
  }
  // `length` bytes of what is one back: literal runs as length code 285 (3 + 16 extra bits).
  void Repeat(uint32_t length) { Match(285, length - 3, 16, 0, 0, 0); }
  void End() { Literal(256); }

 private:
  BitWriter& bits_;
  std::vector<uint32_t> litLen_;
  std::vector<uint8_t> litLenLengths_;
  std::vector<uint32_t> distance_;
  std::vector<uint8_t> distanceLengths_;
};

// Literal/length lengths in which every symbol has a code, complete: the 256 literals take 9 bits
// and the 32 symbols from 256 take 6 (256/512 + 32/64 = 1).
std::vector<uint8_t> AllLitLen() {
  std::vector<uint8_t> lengths(288, 9);
  std::fill(lengths.begin() + 256, lengths.end(), 6);
  return lengths;
}
std::vector<uint8_t> AllDistances() {
  return std::vector<uint8_t>(32, 5);
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes Run(uint8_t byte, size_t count) {
  return Bytes(count, byte);
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct StreamCase {
  const char* what;
  Bytes (*build)();
  std::optional<Bytes> expected;  // none: the stream is corrupt
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.what;
}

// 'b', then `gap` - 1 bytes of 'a', then a match of 3 from `gap` back by the given distance code:
// it copies "baa" when the distance code and its extra bits mean `gap`.
Bytes FarMatch(uint32_t gap, uint32_t code, uint32_t extra) {
  BitWriter bits;
  DynamicBlock block(bits, true, AllLitLen(), AllDistances());
  block.Literal('b');
  block.Literal('a');
  for (uint32_t left = gap - 2; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, 65538);
    if (n < 3) {
      for (uint32_t i = 0; i < n; ++i)
        block.Literal('a');
    } else {
      block.Repeat(n);
    }
    left -= n;
  }
  block.Match(257, 0, 0, code, extra, code < 4 ? 0 : code / 2 - 1);
  block.End();
  return bits.bytes();
}

const StreamCase kStreamCases[] = {
    {"length code 285 takes 16 extra bits (65,538 at most)",
     [] {
       BitWriter bits;
       DynamicBlock block(bits, true, AllLitLen(), AllDistances());
       block.Literal('a');
       block.Repeat(65538);
       block.End();
       return bits.bytes();
     },
     Run('a', 65539)},
    {"distance code 30 starts at 32,769", [] { return FarMatch(32769, 30, 0); },
     Join({Text("b"), Run('a', 32768), Text("baa")})},
    {"distance code 31 starts at 49,153", [] { return FarMatch(49153, 31, 0); },
     Join({Text("b"), Run('a', 49152), Text("baa")})},
    {"a distance of the whole 64 KiB window", [] { return FarMatch(65536, 31, 16383); },
     Join({Text("b"), Run('a', 65535), Text("baa")})},
    {"a distance beyond the output so far", [] { return FarMatch(1000, 31, 0); }, std::nullopt},
    {"a stored block, then a fixed one",
     [] {
       BitWriter bits;
       bits.Put(0, 1);  // BFINAL
       bits.Put(0, 2);  // BTYPE: stored
       bits.AlignToByte();
       bits.Put(3, 16);           // LEN
       bits.Put(0xffff ^ 3, 16);  // NLEN
       for (char c : std::string("abc"))
         bits.Put(static_cast<uint8_t>(c), 8);
       bits.Put(1, 1);               // BFINAL
       bits.Put(1, 2);               // BTYPE: fixed
       bits.PutCode(0x30 + 'd', 8);  // literal 'd'
       bits.PutCode(0b0000001, 7);   // length code 257: 3
       bits.PutCode(0b00000, 5);     // distance code 0: 1
       bits.PutCode(0b0000000, 7);   // end of block
       return bits.bytes();
     },
     Text("abcdddd")},
    {"a stored length whose complement is wrong",
     [] {
       BitWriter bits;
       bits.Put(1, 3);  // BFINAL, stored
       bits.AlignToByte();
       bits.Put(3, 16);
       bits.Put(3, 16);
       bits.Put(0, 24);
       return bits.bytes();
     },
     std::nullopt},
    {"block type 3",
     [] {
       BitWriter bits;
       bits.Put(1, 1);
       bits.Put(3, 2);
       bits.Put(0, 16);
       return bits.bytes();
     },
     std::nullopt},
    {"a single one-bit distance code may stay incomplete",
     [] {
       BitWriter bits;
       DynamicBlock block(bits, true, AllLitLen(), {1});
       block.Literal('x');
       block.Match(258, 0, 0, 0, 0, 0);  // 4 from 1 back
       block.End();
       return bits.bytes();
     },
     Text("xxxxx")},
    {"an incomplete literal/length code",
     [] {
       std::vector<uint8_t> litLen(257, 0);
       litLen['a'] = 2;
       litLen[256] = 2;
       BitWriter bits;
       DynamicBlock block(bits, true, litLen, {1});
       block.Literal('a');
       block.End();
       return bits.bytes();
     },
     std::nullopt},
    {"an over-subscribed literal/length code",
     [] {
       std::vector<uint8_t> litLen(257, 0);
       litLen['a'] = litLen['b'] = litLen['c'] = litLen[256] = 1;
       BitWriter bits;
       DynamicBlock block(bits, true, litLen, {1});
       block.End();
       return bits.bytes();
     },
     std::nullopt},
    {"no code for the end of the block",
     [] {
       std::vector<uint8_t> litLen(257, 0);
       litLen['a'] = litLen['b'] = 1;
       BitWriter bits;
       DynamicBlock block(bits, true, litLen, {1});
       block.Literal('a');
       return bits.bytes();
     },
     std::nullopt},
    {"a repeat of the previous length with no previous length",
     [] {
       BitWriter bits;
       DynamicBlock block(bits, true, AllLitLen(), AllDistances(),
                          std::vector<LengthSymbol>{{16, 0}});
       return bits.bytes();
     },
     std::nullopt},
    {"a run of zero lengths past the last code",
     [] {
       std::vector<LengthSymbol> symbols;
       for (int i = 0; i < 288; ++i)
         symbols.push_back({6});
       symbols.push_back({18, 127});  // 138 zeros where 32 distance lengths are left
       BitWriter bits;
       DynamicBlock block(bits, true, AllLitLen(), AllDistances(), symbols);
       return bits.bytes();
     },
     std::nullopt},
    {"literal/length symbol 286, which has a code but no meaning",
     [] {
       BitWriter bits;
       DynamicBlock block(bits, true, AllLitLen(), AllDistances());
       block.Literal('a');
       block.Literal(286);
       block.End();
       return bits.bytes();
     },
     std::nullopt},
};

class Deflate64Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Deflate64Streams, DecodeAsWrittenOrFail) {
  const StreamCase& c = GetParam();
  const Bytes stream = c.build();
  std::unique_ptr<Decoder> decoder = NewDecoder();
  for (const Pieces pieces : {Pieces{1 << 20, 1 << 20}, Pieces{1, 5}}) {
    const Decoded d = Feed(*decoder, stream, pieces.in, pieces.out);
    if (c.expected) {
      EXPECT_EQ(d.status, STATUS_OK);
      EXPECT_TRUE(d.ended);
      EXPECT_TRUE(d.out == *c.expected) << "got " << d.out.size() << " bytes";
    } else {
      EXPECT_EQ(d.status, STATUS_INFLATE_DATA_ERROR);
      EXPECT_FALSE(d.ended);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Deflate64Streams, ::testing::ValuesIn(kStreamCases));

}  // namespace
}  // namespace quorvex
