// The data of one entry: local header checks, chunked reads, stored copy and raw inflate, the
// CRC-32 check, and traditional decryption with the empty password.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "reader/entry_stream.h"
#include "tests/reader/reader_fixture.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;
namespace faults = platform::faults;

// Opens a stream on entry `index` of an opened archive.
ReaderStatus OpenOn(OpenedArchive& opened, int32_t index) {
  // The seek comes first because a stream opens on the entry the cursor stands on. EXPECT is used
  // since ASSERT can only return from a function without a result.
  EXPECT_EQ(SeekEntry(&opened.Cursor(), index), STATUS_OK);
  return OpenEntryStream(&opened.Cursor());
}

// Both sides start from the same keys, take in the password and then work byte by byte. Each plain
// byte changes the keys for the next one, so a single wrong step would garble all that follows.
// The empty password leaves the initial keys as they are.
TEST(Cipher, DecryptsWhatTheIndependentEncryptorSealed) {
  const std::string plain = "The quick brown fox jumps over the lazy dog";
  for (const std::string password : {"", "secret"}) {
    TestCipher sealer(password);
    CipherKeys keys = kInitialCipherKeys;
    for (const char c : password)
      UpdateKeys(keys, static_cast<uint8_t>(c));
    std::string opened;
    for (const char c : plain)
      opened += static_cast<char>(DecryptByte(keys, sealer.Encrypt(static_cast<uint8_t>(c))));
    EXPECT_EQ(opened, plain) << "password '" << password << "'";
    // The text alone cannot show whether the last byte was mixed into the keys, as nothing is
    // decrypted after it; comparing the final keys does.
    EXPECT_EQ(keys.key0, sealer.key0);
    EXPECT_EQ(keys.key2, sealer.key2);
  }
}

// `entry` acts before the archive is built, so its changes reach the headers consistently; `patch`
// acts on the finished bytes, so it can make the local and central headers disagree. Either may be
// null. The extraction must give the same result as `describe`.
struct LocalHeaderCase {
  const char* what;
  std::function<void(TestEntry&)> entry;    // how the entry is made
  std::function<void(TestArchive&)> patch;  // what is then changed in the bytes
  ResultCode describe;                      // GetEntryInfo's result
};

void PrintTo(const LocalHeaderCase& c, std::ostream* out) {
  *out << c.what;
}

class LocalHeaderCheckTable : public ::testing::TestWithParam<LocalHeaderCase> {};

TEST_P(LocalHeaderCheckTable, DescribesAndExtractsOrRefuses) {
  const LocalHeaderCase& c = GetParam();
  // The random half barely compresses and the run of 'z' compresses well, so the compressed and
  // uncompressed sizes differ clearly. The fixed seed makes each run build the same bytes.
  TestEntry entry = Deflated("data.bin", RandomBytes(3000, 7));
  entry.content.insert(entry.content.end(), 3000, 'z');  // compressible tail
  // Calling an empty std::function throws, so null steps are skipped.
  if (c.entry) c.entry(entry);
  TestArchive archive = BuildArchive({entry});
  if (c.patch) c.patch(archive);
  OpenedArchive opened(archive);
  ASSERT_EQ(opened.openResult, RESULT_OK);
  EntryInfo info;
  // The archive itself opens in every case; the local header is checked only when the entry is
  // described or extracted, and both paths must agree.
  EXPECT_EQ(GetEntryInfo(*opened.reader, 0, info), c.describe) << c.what;
  const ResultCode extracted = ExtractEntry(*opened.reader, 0, u"data.bin");
  EXPECT_EQ(extracted, c.describe) << c.what;
  if (c.describe == RESULT_OK) {
    EXPECT_EQ(ReadFileBytes(opened.Out("data.bin")), entry.content);
  } else {
    EXPECT_FALSE(fs::exists(opened.Out("data.bin"))) << "nothing is created";
  }
}

// Only the extra field's length may differ between the two headers. That is why the last case gets
// past their comparison and fails with its own result, when 65535 bytes of extra field are wanted
// from a much shorter file.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalHeaderCheckTable,
    ::testing::Values(
        LocalHeaderCase{"agreeing headers", nullptr, nullptr, RESULT_OK},
        LocalHeaderCase{"bit 3 with zeros for CRC and sizes",
                        [](TestEntry& e) { e.zerosInLocalHeader = true; }, nullptr, RESULT_OK},
        LocalHeaderCase{"a local extra field longer than the central one",
                        [](TestEntry& e) {
                          // Three times make a local block of 4 + 1 + 12 = 17 bytes, one time a
                          // central block of 9. The data thus starts at 30 + 8 + 17 = 55 from the
                          // local header; counting with the central length would give 47 and read
                          // the wrong bytes.
                          e.localExtra = ExtendedTimestampBlock(7, {1, 2, 3});
                          e.centralExtra = ExtendedTimestampBlock(7, {1});
                        },
                        nullptr, RESULT_OK},
        LocalHeaderCase{"method 98 (PPMd) in both headers", nullptr,
                        [](TestArchive& a) {
                          // Both headers get the same method, so the refusal is for the method
                          // itself and not for a disagreement.
                          Patch16(a.bytes, a.local[0] + field::kLocalMethod, 98);
                          Patch16(a.bytes, a.central[0] + field::kCentralMethod, 98);
                        },
                        RESULT_BAD_LOCAL_HEADER},
        LocalHeaderCase{"a compressed size running into the central directory", nullptr,
                        [](TestArchive& a) {
                          // Again both headers agree. The stated size, 16777215 bytes, is far more
                          // than lies between the data's start and the central directory.
                          Patch32(a.bytes, a.local[0] + field::kLocalCompressed, 0x00FFFFFF);
                          Patch32(a.bytes, a.central[0] + field::kCentralCompressed, 0x00FFFFFF);
                        },
                        RESULT_BAD_LOCAL_HEADER},
        LocalHeaderCase{"a local name of the same length that differs", nullptr,
                        [](TestArchive& a) { a.bytes[a.local[0] + 30] = 'D'; },
                        RESULT_BAD_LOCAL_HEADER},
        LocalHeaderCase{
            "methods that differ", nullptr,
            [](TestArchive& a) { Patch16(a.bytes, a.local[0] + field::kLocalMethod, 0); },
            RESULT_BAD_LOCAL_HEADER},
        LocalHeaderCase{"a local CRC that differs without bit 3", nullptr,
                        [](TestArchive& a) { a.bytes[a.local[0] + field::kLocalCrc] ^= 1; },
                        RESULT_BAD_LOCAL_HEADER},
        LocalHeaderCase{
            "a local size that differs without bit 3", nullptr,
            [](TestArchive& a) { a.bytes[a.local[0] + field::kLocalUncompressed] ^= 1; },
            RESULT_BAD_LOCAL_HEADER},
        LocalHeaderCase{
            "a name length that differs", nullptr,
            [](TestArchive& a) { Patch16(a.bytes, a.local[0] + field::kLocalNameLength, 7); },
            RESULT_BAD_LOCAL_HEADER},
        LocalHeaderCase{"a wrong local signature", nullptr,
                        [](TestArchive& a) { a.bytes[a.local[0] + 2] = 0x05; },
                        RESULT_BAD_LOCAL_HEADER},
        LocalHeaderCase{"a local header offset beyond the file", nullptr,
                        [](TestArchive& a) {
                          // The local header itself is untouched; only the central header's
                          // pointer to it leads outside the file.
                          Patch32(a.bytes, a.central[0] + field::kCentralLocalOffset, 0xFFFFFF00);
                        },
                        RESULT_BAD_LOCAL_HEADER},
        LocalHeaderCase{
            "a local extra field running past the end of the file", nullptr,
            [](TestArchive& a) { Patch16(a.bytes, a.local[0] + field::kLocalExtraLength, 0xFFFF); },
            RESULT_EXTRA_UNREADABLE}));

// Reads the whole entry with requests of `request` bytes, returning the count of each call.
std::vector<uint32_t> ReadCounts(DirectoryCursor& cursor, uint32_t request, Bytes& out,
                                 bool& ended) {
  // Bytes are appended to `out`, and `ended` tells whether the stream reported its end. The loop
  // also stops on a failure or on a call that delivers nothing without an end, and the guard
  // bounds it at 100 calls should neither happen.
  std::vector<uint32_t> counts;
  Bytes buffer(request);
  ended = false;
  for (int guard = 0; guard < 100 && !ended; ++guard) {
    const StreamRead read = ReadEntryStream(&cursor, buffer.data(), request);
    EXPECT_EQ(read.status, STATUS_OK);
    if (read.status != STATUS_OK) break;
    // The count is noted before the checks below, so a last call that delivered nothing appears as
    // a 0 in the result.
    counts.push_back(read.count);
    out.insert(out.end(), buffer.begin(), buffer.begin() + read.count);
    ended = read.end;
    if (read.count == 0 && !read.end) break;
  }
  return counts;
}

TEST(EntryStream, StoredDataComesInChunksOf16384AndEndsWithTheLastByte) {
  // 2 * 16384 + 100 bytes read in requests of 16384 give 16384, 16384 and 100. The end flag comes
  // with those last 100 bytes, so no further empty read is needed. Random content would reveal
  // chunks repeated or swapped.
  const Bytes content = RandomBytes(2 * 16384 + 100, 3);
  TestEntry entry;
  entry.name = "s";
  entry.content = content;
  OpenedArchive opened(BuildArchive({entry}));
  ASSERT_EQ(OpenOn(opened, 0), STATUS_OK);
  Bytes out;
  bool ended = false;
  EXPECT_EQ(ReadCounts(opened.Cursor(), 16384, out, ended),
            (std::vector<uint32_t>{16384, 16384, 100}));
  EXPECT_TRUE(ended);
  EXPECT_EQ(out, content);
  EXPECT_EQ(CloseEntryStream(&opened.Cursor()), STATUS_OK);
  // The first close ended the stream, so a second has nothing to act on and is refused.
  EXPECT_EQ(CloseEntryStream(&opened.Cursor()), STATUS_BAD_CALL);
}

TEST(EntryStream, DeflatedDataAcrossSeveralInputChunks) {
  const Bytes content = RandomBytes(2 * kEntryInputSize + 1000, 4);  // incompressible: 3 chunks
  OpenedArchive opened(BuildArchive({Deflated("d", content)}));
  ASSERT_EQ(OpenOn(opened, 0), STATUS_OK);
  Bytes out;
  bool ended = false;
  // The counts are ignored here: what matters is that inflating carries on correctly where one
  // input chunk stops and the next begins.
  ReadCounts(opened.Cursor(), 16384, out, ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(out, content);
  EXPECT_EQ(CloseEntryStream(&opened.Cursor()), STATUS_OK);
}

// Every call's status, count and end flag, and the bytes delivered, reading 128 KiB at a time.
struct Transcript {
  // The defaulted comparison covers the calls, the delivered bytes and the closing status, so two
  // transcripts are equal only if a caller could not tell the runs apart.
  std::vector<std::tuple<ReaderStatus, uint32_t, bool>> calls;
  Bytes out;
  ReaderStatus closed = STATUS_OK;
  bool operator==(const Transcript&) const = default;
};

// With `failingRead`, the read of that chunk fails (1 for the first).
Transcript ReadAll(const TestArchive& archive, bool readAhead, uint32_t failingRead) {
  OpenedArchive opened(archive);
  Transcript transcript;
  EXPECT_EQ(OpenOn(opened, 0), STATUS_OK);
  // Reading ahead is switched on after the stream is open and before its first read.
  if (readAhead) {
    EXPECT_TRUE(StartReadAhead(&opened.Cursor()));
  }
  // Armed only once the stream is open, so the reads of the headers do not count and number 3 is
  // the read of the third chunk.
  if (failingRead != 0) faults::Arm(faults::Operation::kRead, failingRead);
  Bytes buffer(128 * 1024);
  for (int guard = 0; guard < 100; ++guard) {
    const StreamRead read = ReadEntryStream(&opened.Cursor(), buffer.data(), buffer.size());
    transcript.calls.emplace_back(read.status, read.count, read.end);
    transcript.out.insert(transcript.out.end(), buffer.begin(), buffer.begin() + read.count);
    // The failing or final call is recorded before the loop ends, so the transcript also holds how
    // the reading stopped.
    if (read.status != STATUS_OK || read.end || read.count == 0) break;
  }
  faults::Disarm();
  // The closing status is taken after failed reads too, since it belongs to what a caller sees.
  transcript.closed = CloseEntryStream(&opened.Cursor());
  return transcript;
}

// Reading the next chunk on another thread changes nothing a caller sees: the same calls, bytes
// and failures, where the data is intact, damaged in a later chunk, cut short, or encrypted.
TEST(EntryStream, ReadAheadChangesNoResult) {
  const Bytes content = RandomBytes(3 * kEntryInputSize + 5000, 8);  // incompressible: 4 chunks
  struct Case {
    const char* what;
    uint16_t method;
    bool encrypt;
    std::function<void(TestArchive&)> damage;
    uint32_t failingRead = 0;
  };
  // 30 fixed header bytes, 1 byte for the name "e" and two whole chunks lead to the third; 77
  // bytes into it one bit is flipped. In encrypted entries the 12-byte encryption header is part
  // of the first chunk, so the flipped byte still falls in the third.
  const auto flipInThirdChunk = [](TestArchive& a) {
    a.bytes[a.local[0] + 30 + 1 + 2 * kEntryInputSize + 77] ^= 0x40;
  };
  const Case cases[] = {
      {"deflated", 8, false, nullptr},
      {"deflated, a byte flipped in the third chunk", 8, false, flipInThirdChunk},
      {"deflated, the third chunk's read fails", 8, false, nullptr, 3},
      {"deflated and encrypted", 8, true, nullptr},
      {"stored and encrypted, a byte flipped in the third chunk", 0, true, flipInThirdChunk},
  };
  for (const Case& c : cases) {
    TestEntry entry = Deflated("e", content);
    // The helper sets up a deflated entry; the case's method replaces that, so one set of content
    // serves both methods.
    entry.method = c.method;
    entry.encrypt = c.encrypt;
    TestArchive archive = BuildArchive({entry});
    if (c.damage) c.damage(archive);
    // The run without reading ahead is the reference. Both runs open the same bytes with the same
    // failing read, leaving reading ahead as the only difference.
    const Transcript inTurn = ReadAll(archive, false, c.failingRead);
    const Transcript ahead = ReadAll(archive, true, c.failingRead);
    EXPECT_EQ(ahead, inTurn) << c.what;
    const bool intact = !c.damage && c.failingRead == 0;
    // Two runs could agree and both be wrong, so this checks the outcome as well: intact entries
    // must come out whole and close cleanly, and the others must not.
    EXPECT_EQ(ahead.out == content && ahead.closed == STATUS_OK, intact) << c.what;
  }
}

TEST(EntryStream, ReadAheadStartsOnlyWhereChunksAreRead) {
  // The stored entry is two chunks long, so its size cannot be why reading ahead is declined. The
  // 5000 equal bytes of the other entry deflate to far less than one chunk, which leaves no next
  // chunk to fetch.
  const Bytes several = RandomBytes(2 * kEntryInputSize, 9);
  TestEntry stored = Stored("s", "");
  stored.content = several;
  for (const auto& [what, entry] : {std::pair{"plainly stored", stored},
                                    std::pair{"one chunk", Deflated("d", Bytes(5000, 'x'))}}) {
    OpenedArchive opened(BuildArchive({entry}));
    ASSERT_EQ(OpenOn(opened, 0), STATUS_OK);
    EXPECT_FALSE(StartReadAhead(&opened.Cursor())) << what;
  }
}

TEST(EntryStream, AZeroByteEntryEndsAtTheFirstRead) {
  // Method 8 differs from method 0 here because even empty content has a short deflate stream,
  // which must not turn into output or delay the end.
  for (const uint16_t method : {0, 8}) {
    TestEntry entry = Stored("empty", "");
    entry.method = method;
    OpenedArchive opened(BuildArchive({entry}));
    ASSERT_EQ(OpenOn(opened, 0), STATUS_OK);
    uint8_t byte = 0;
    const StreamRead read = ReadEntryStream(&opened.Cursor(), &byte, 1);
    EXPECT_EQ(read.status, STATUS_OK);
    // A count of 0 needs the end flag beside it: without that flag it would look like input that
    // ran out too soon.
    EXPECT_EQ(read.count, 0u);
    EXPECT_TRUE(read.end) << "method " << method;
    EXPECT_EQ(CloseEntryStream(&opened.Cursor()), STATUS_OK);
  }
}

TEST(EntryStream, ARequestLargerThanTheRestIsCut) {
  OpenedArchive opened(BuildArchive({Stored("s", "0123456789")}));
  ASSERT_EQ(OpenOn(opened, 0), STATUS_OK);
  // 0xEE marks bytes no read has touched. The second read may write positions 0 to 5, so position
  // 6 must still hold the marker although 64 bytes were asked for.
  Bytes buffer(64, 0xEE);
  StreamRead read = ReadEntryStream(&opened.Cursor(), buffer.data(), 4);
  EXPECT_EQ(read.count, 4u);
  EXPECT_FALSE(read.end);
  read = ReadEntryStream(&opened.Cursor(), buffer.data(), 64);
  EXPECT_EQ(read.count, 6u);
  EXPECT_TRUE(read.end);
  EXPECT_EQ(buffer[6], 0xEE) << "nothing written past the rest";
}

// A deflate stream that ends before the stated size: the stream reports its end (and leaves the
// CRC alone), but the extraction does not pass the short file off as the entry.
TEST(EntryStream, AStreamThatEndsEarly) {
  TestArchive archive = BuildArchive({Deflated("d", Bytes(1000, 'q'))});
  // Both headers get the same false size, since a disagreement would already be refused before any
  // data is read.
  Patch32(archive.bytes, archive.local[0] + field::kLocalUncompressed, 1500);
  Patch32(archive.bytes, archive.central[0] + field::kCentralUncompressed, 1500);
  OpenedArchive opened(archive);
  ASSERT_EQ(OpenOn(opened, 0), STATUS_OK);
  Bytes out;
  bool ended = false;
  ReadCounts(opened.Cursor(), 16384, out, ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(out.size(), 1000u);
  // Closing succeeds after 1000 of the stated 1500 bytes, so a caller that needs the whole entry
  // must compare the size itself. The extraction of the same entry below fails.
  EXPECT_EQ(CloseEntryStream(&opened.Cursor()), STATUS_OK);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"d"), RESULT_CODEC_FAILED);
}

// A stated size smaller than the stream stops the output there; the CRC of what was delivered
// differs from the stored one, which closing reports and extraction fails on: a short file that
// passed as complete would be lost data.
TEST(EntryStream, AStatedSizeSmallerThanTheStream) {
  TestArchive archive = BuildArchive({Deflated("d", RandomBytes(5000, 9))});
  Patch32(archive.bytes, archive.local[0] + field::kLocalUncompressed, 4000);
  Patch32(archive.bytes, archive.central[0] + field::kCentralUncompressed, 4000);
  OpenedArchive opened(archive);
  ASSERT_EQ(OpenOn(opened, 0), STATUS_OK);
  Bytes out;
  bool ended = false;
  ReadCounts(opened.Cursor(), 16384, out, ended);
  EXPECT_TRUE(ended);
  // The stream could yield 5000 bytes, but output stops at the stated 4000 and the end is reported
  // there, so the reads alone show no fault.
  EXPECT_EQ(out.size(), 4000u);
  EXPECT_EQ(CloseEntryStream(&opened.Cursor()), STATUS_CRC_MISMATCH);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"d"), RESULT_CODEC_FAILED);
  EXPECT_FALSE(fs::exists(opened.Out("d"))) << "a failed extraction leaves no file";
}

// Stored data shorter than the stated size: what there is comes out, then nothing, without end.
TEST(EntryStream, StoredInputUsedUpBeforeTheStatedSize) {
  TestArchive archive = BuildArchive({Stored("s", "short")});
  Patch32(archive.bytes, archive.local[0] + field::kLocalUncompressed, 9);
  Patch32(archive.bytes, archive.central[0] + field::kCentralUncompressed, 9);
  OpenedArchive opened(archive);
  ASSERT_EQ(OpenOn(opened, 0), STATUS_OK);
  Bytes out;
  bool ended = false;
  // The 5 stored bytes come first and then an empty read, while 4 of the stated 9 are still owed.
  // A caller that loops only until the end flag would never finish on such an entry.
  EXPECT_EQ(ReadCounts(opened.Cursor(), 16384, out, ended), (std::vector<uint32_t>{5, 0}));
  EXPECT_FALSE(ended);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"s"), RESULT_CODEC_FAILED);
}

// A fault in the compressed data behind sound headers: opening the stream succeeds, and the reads
// end with `firstFailure`. The extraction reports one common code for the different inflate
// errors.
struct DataFaultCase {
  const char* what;
  std::function<void(TestArchive&)> patch;
  ReaderStatus firstFailure;  // what the reads end with
  ResultCode extracted;
};

void PrintTo(const DataFaultCase& c, std::ostream* out) {
  *out << c.what;
}

class DataFaults : public ::testing::TestWithParam<DataFaultCase> {};

// Each fault in an entry of a few hundred compressed bytes (inflated whole by one engine) and in
// one of thousands (by another), read both in one request and in pieces: every result is the
// streaming engine's.
TEST_P(DataFaults, ReadsFailAndExtractionFails) {
  const DataFaultCase& c = GetParam();
  Bytes pattern(20000, 0);
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<uint8_t>(i * 7 % 251);
  for (const Bytes& content :
       {Bytes(pattern.begin(), pattern.begin() + 600), pattern, RandomBytes(3000, 3)}) {
    TestArchive archive = BuildArchive({Deflated("d", content)});
    c.patch(archive);
    for (const uint32_t request : {uint32_t{16384}, uint32_t{100}}) {
      OpenedArchive opened(archive);
      ASSERT_EQ(OpenOn(opened, 0), STATUS_OK);
      Bytes buffer(request);
      ReaderStatus status = STATUS_OK;
      for (int guard = 0; guard < 400 && status == STATUS_OK; ++guard) {
        const StreamRead read = ReadEntryStream(&opened.Cursor(), buffer.data(), request);
        status = read.status;
        if (read.end) break;
      }
      EXPECT_EQ(status, c.firstFailure) << c.what << ", " << content.size() << " bytes";
      CloseEntryStream(&opened.Cursor());
      EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"d"), c.extracted) << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFaults,
    ::testing::Values(DataFaultCase{"corrupt deflate data (a reserved block type)",
                                    [](TestArchive& a) {
                                      // The 30 fixed header bytes and the one-byte name "d" put
                                      // the first byte of the deflate stream at offset 31 of the
                                      // local header.
                                      a.bytes[a.local[0] + 30 + 1] = 0x07;  // BFINAL 1, BTYPE 11
                                    },
                                    STATUS_INFLATE_DATA_ERROR, RESULT_CODEC_FAILED},
                      DataFaultCase{"compressed data cut short by a smaller compressed size",
                                    [](TestArchive& a) {
                                      // The true size is read from the central header and half of
                                      // it is written to both, so the headers still agree and the
                                      // inflater runs out of input before its final block is
                                      // complete.
                                      const uint32_t size = Le32(a.bytes, a.central[0] + 20) / 2;
                                      Patch32(a.bytes, a.local[0] + field::kLocalCompressed, size);
                                      Patch32(a.bytes, a.central[0] + field::kCentralCompressed,
                                              size);
                                    },
                                    STATUS_INFLATE_BUFFER_ERROR, RESULT_CODEC_FAILED}));

// One flipped byte in a stored entry is delivered in full, and the CRC-32 catches it: nothing
// else would, since stored data has no structure of its own.
TEST(EntryStream, AFlippedStoredByteFailsTheCrc) {
  TestArchive archive = BuildArchive({Stored("s", "stored content")});
  // Offset 30 + 1 + 3 is the fourth content byte, the 'r' of "stored" (0x72), which becomes 'R'
  // (0x52). The sizes stay right, so no length check could notice it.
  archive.bytes[archive.local[0] + 30 + 1 + 3] ^= 0x20;
  OpenedArchive opened(archive);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"s"), RESULT_CODEC_FAILED);
  EXPECT_FALSE(fs::exists(opened.Out("s"))) << "a damaged entry is never put in place";
}

// The calls refuse a null cursor and also a cursor whose current entry is not valid, here because
// the central signature is broken. Reading is refused as well, since no stream was ever opened.
TEST(EntryStream, OpeningNeedsAValidEntry) {
  EXPECT_EQ(OpenEntryStream(nullptr), STATUS_BAD_CALL);
  uint8_t byte;
  EXPECT_EQ(ReadEntryStream(nullptr, &byte, 1).status, STATUS_BAD_CALL);
  TestArchive archive = BuildArchive({Stored("s", "x")});
  archive.bytes[archive.central[0]] = 0;
  OpenedArchive opened(archive);
  EXPECT_EQ(OpenEntryStream(&opened.Cursor()), STATUS_BAD_CALL);
  EXPECT_EQ(ReadEntryStream(&opened.Cursor(), &byte, 1).status, STATUS_BAD_CALL);
}

// `password` is what the entry is sealed with; the reader is never told it. `flags` goes into the
// entry before sealing, and so decides which check byte is sealed in.
struct EncryptionCase {
  const char* what;
  uint16_t method;
  uint16_t flags;
  std::string password;
  ResultCode expected;
};

void PrintTo(const EncryptionCase& c, std::ostream* out) {
  *out << c.what;
}

class Encryption : public ::testing::TestWithParam<EncryptionCase> {};

// The reader has no password: an entry sealed with the empty one opens; any other gives
// RESULT_WRONG_PASSWORD before any file is created (unless its header's last byte matches by
// chance, which the passwords below are chosen not to do), so a same-named file stays whole.
TEST_P(Encryption, EmptyPasswordOpensOthersAreRefused) {
  const EncryptionCase& c = GetParam();
  TestEntry entry = Deflated("secret.txt", Bytes(5000, 'k'));
  entry.method = c.method;
  entry.flags = c.flags;
  entry.encrypt = true;
  entry.password = c.password;
  OpenedArchive opened(BuildArchive({entry}));
  EntryInfo info;
  // Describing an encrypted entry needs no password, because the name and sizes stand outside the
  // sealed data. It must work for the refused cases too.
  ASSERT_EQ(GetEntryInfo(*opened.reader, 0, info), RESULT_OK);
  EXPECT_EQ(info.uncompressedSize, 5000u);
  fs::create_directories(opened.Out());
  // A file of the same name is there beforehand, so the test can tell an entry that replaced it
  // from a refusal that left it alone.
  WriteFileText(opened.Out("secret.txt"), "the user's own file");
  ASSERT_EQ(ExtractEntry(*opened.reader, 0, info.name), c.expected) << c.what;
  const Bytes out = ReadFileBytes(opened.Out("secret.txt"));
  if (c.expected == RESULT_OK) {
    EXPECT_EQ(out, entry.content);
  } else {
    EXPECT_EQ(std::string(out.begin(), out.end()), "the user's own file");
    // Counting the folder's contents finds leftovers under any name: only the user's own file may
    // be there.
    EXPECT_EQ(std::distance(fs::directory_iterator(opened.Out()), fs::directory_iterator()), 1)
        << "no temporary file is left";
  }
}

// The first three cases cover both methods and both sources of the check byte; the last two show
// that a wrong password is found for stored and deflated entries alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, Encryption,
    ::testing::Values(
        EncryptionCase{"stored, empty password", 0, 0, "", RESULT_OK},
        EncryptionCase{"deflated, empty password", 8, 0, "", RESULT_OK},
        EncryptionCase{"deflated, bit 3: checked against the DOS time", 8, 0x0008, "", RESULT_OK},
        EncryptionCase{"stored, password 'hunter2'", 0, 0, "hunter2", RESULT_WRONG_PASSWORD},
        EncryptionCase{"deflated, password 'swordfish'", 8, 0, "swordfish",
                       RESULT_WRONG_PASSWORD}));

// The check byte: with bit 3 it is the DOS time's high byte, without it the CRC's.
TEST(Encryption, CheckByteSourceFollowsBit3) {
  TestEntry entry = Stored("s", "payload");
  entry.encrypt = true;
  // With bit 3 set, the builder seals in the high byte of the DOS time. The patches below clear
  // that bit in both headers, keeping only bit 0, which marks the entry as encrypted.
  entry.flags = 0x0008;
  TestArchive archive = BuildArchive({entry});
  // The same sealed bytes described without bit 3 are checked against the CRC: wrong here.
  Patch16(archive.bytes, archive.central[0] + field::kCentralFlags, 0x0001);
  Patch16(archive.bytes, archive.local[0] + field::kLocalFlags, 0x0001);
  const uint32_t crc = Crc32Of(entry.content);
  // The low half of dosDateTime is the time, so shifting by 8 gives its high byte. If it happened
  // to equal the CRC's top byte, the sealed check byte would pass either way and the test would
  // prove nothing.
  ASSERT_NE(crc >> 24, (entry.dosDateTime >> 8) & 0xFF);
  OpenedArchive opened(archive);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"s"), RESULT_WRONG_PASSWORD);
}

// An encrypted entry too short to hold its 12-byte header never completes it.
TEST(Encryption, ACompressedSizeBelowTheHeaderDeliversNothing) {
  TestEntry entry = Stored("s", "");
  entry.encrypt = true;
  TestArchive archive = BuildArchive({entry});
  // 5 bytes of input cannot fill the 12-byte encryption header, and the check byte is its last
  // one. It is therefore never reached, and the result is a failed extraction, not a wrong
  // password.
  Patch32(archive.bytes, archive.local[0] + field::kLocalCompressed, 5);
  Patch32(archive.bytes, archive.central[0] + field::kCentralCompressed, 5);
  // The stated size must be above 0, or the entry would count as complete without delivering
  // anything.
  Patch32(archive.bytes, archive.local[0] + field::kLocalUncompressed, 3);
  Patch32(archive.bytes, archive.central[0] + field::kCentralUncompressed, 3);
  OpenedArchive opened(archive);
  EXPECT_EQ(ExtractEntry(*opened.reader, 0, u"s"), RESULT_CODEC_FAILED);
}

}  // namespace
}  // namespace quorvex
