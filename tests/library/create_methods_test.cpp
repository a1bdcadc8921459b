// `create -m METHOD`: every method's archive is read back by our reader and by the peers that
// read it (7z and bsdtar, where installed), carries the method's number, version and flags, and
// comes out the same with one job or several; a level outside the method's range is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorvex/reader.h"
#include "quorvex/writer.h"
#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunShell;

// The single quotes keep a path with spaces as one word when RunShell hands the command line to
// the shell.
std::string Program() {
  return "'" + test::QuorvexProgram().string() + "'";
}

struct MethodCase {
  const char* name;  // as -m takes it
  uint16_t number;   // in the headers
  // The ZIP version times ten, as the local header stores it: 46 means 4.6 and 63 means 6.3.
  uint16_t versionNeeded;
  uint16_t flags;  // beyond bit 11
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MethodCase. A failing case then prints its method name rather than the raw bytes of the struct.
void PrintTo(const MethodCase& c, std::ostream* out) {
  *out << c.name;
}

class CreateMethods : public ::testing::TestWithParam<MethodCase> {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "src/sub");
    test::WriteFileBytes(dir / "src/text.txt", Text(200000));
    // The seed is fixed, so the test can generate the same 30000 bytes again to compare with what
    // a peer extracted.
    test::WriteFileBytes(dir / "src/sub/noise.bin", test::RandomBytes(30000, 7));
    test::WriteFileText(dir / "src/sub/small.txt", "small\n");
  }

  static Bytes Text(size_t size) {
    Bytes text;
    for (size_t i = 0; text.size() < size; ++i) {
      // The numbers run 0, 919, 838, 757 and so on, and repeat after 1000 lines because 7919 and
      // 1000 share no factor. The text is varied but compresses well.
      const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
      text.insert(text.end(), line.begin(), line.end());
    }
    // The loop adds whole lines and may run past the size, so the last line is cut.
    text.resize(size);
    return text;
  }

  test::ScratchDir dir;
};

TEST_P(CreateMethods, PeersReadTheArchive) {
  const MethodCase& c = GetParam();
  ASSERT_EQ(RunShell(Program() + " create -q -m " + c.name + " a.zip src", dir.path()).exitStatus,
            0);
  Reader reader;
  ASSERT_TRUE(reader.Open(dir / "a.zip"));
  bool compressed = false;
  for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
    Entry entry;
    ASSERT_TRUE(reader.GetEntry(i, entry));
    EXPECT_TRUE(reader.Test(i)) << entry.name;
    if (entry.name == "src/text.txt") {
      EXPECT_EQ(entry.method, c.number);
      EXPECT_LT(entry.compressedSize, entry.size / 4);
      // Without this flag an archive lacking src/text.txt would pass, as the checks above would
      // simply not run.
      compressed = true;
    }
    if (entry.name == "src/sub/noise.bin") {
      EXPECT_EQ(entry.method, 0) << "incompressible: stored";
    }
  }
  EXPECT_TRUE(compressed);
  // The headers of the first entry, src/text.txt's: the walk adds files before folders' contents.
  const Bytes bytes = test::ReadFileBytes(dir / "a.zip");
  size_t local = 0;
  // Local headers are walked from the start of the file. The loop ends at the wanted name or at
  // the first bytes that are not a local header signature, and the assertion after it tells the
  // two apart.
  while (test::Le32(bytes, local) == 0x04034b50 &&
         std::string(bytes.begin() + local + 30,
                     bytes.begin() + local + 30 + test::Le16(bytes, local + 26)) !=
             "src/text.txt") {
    // The next header lies past the 30 fixed bytes, the name, the extra field and the compressed
    // data. This relies on the header itself holding the compressed size at offset 18.
    local += 30 + test::Le16(bytes, local + 26) + test::Le16(bytes, local + 28) +
             test::Le32(bytes, local + 18);
  }
  ASSERT_EQ(test::Le32(bytes, local), 0x04034b50u);
  EXPECT_EQ(test::Le16(bytes, local + 4), c.versionNeeded);
  // Bit 11 marks UTF-8 names and is masked out: 0x0802 and 0x0002 both compare as 0x0002.
  EXPECT_EQ(test::Le16(bytes, local + 6) & ~0x0800u, c.flags);
  EXPECT_EQ(test::Le16(bytes, local + 8), c.number);

  if (test::HaveProgram("7z")) {
    EXPECT_EQ(RunShell("7z t a.zip", dir.path()).exitStatus, 0) << "7z";
  }
  if (test::HaveProgram("bsdtar")) {
    // A folder of its own keeps the extracted src from landing on the source tree, so the
    // comparison reads what bsdtar wrote.
    fs::create_directories(dir / "bsdtar");
    ASSERT_EQ(RunShell("bsdtar -xf ../a.zip", dir / "bsdtar").exitStatus, 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "bsdtar/src/text.txt"), Text(200000));
    EXPECT_EQ(test::ReadFileBytes(dir / "bsdtar/src/sub/noise.bin"), test::RandomBytes(30000, 7));
  }
}

TEST_P(CreateMethods, OneJobOrManyMakeTheSameArchive) {
  const std::string m = std::string(" create -q -m ") + GetParam().name;
  ASSERT_EQ(RunShell(Program() + m + " -j 1 one.zip src", dir.path()).exitStatus, 0);
  ASSERT_EQ(RunShell(Program() + m + " -j 4 four.zip src", dir.path()).exitStatus, 0);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both archives byte by byte.
  EXPECT_TRUE(test::ReadFileBytes(dir / "one.zip") == test::ReadFileBytes(dir / "four.zip"));
}

INSTANTIATE_TEST_SUITE_P(Methods, CreateMethods,
                         ::testing::Values(MethodCase{"bzip2", 12, 46, 0},
                                           MethodCase{"lzma", 14, 63, 0x0002},
                                           MethodCase{"xz", 95, 63, 0},
                                           MethodCase{"zstd", 93, 63, 0}));

TEST(CreateMethodLevels, ALevelOutsideTheMethodsRangeIsRefused) {
  Writer writer;
  Options options;
  options.method = Method::kBzip2;
  // One above the top of the 1..9 range that the message must name.
  options.methodLevel = 10;
  test::ScratchDir dir;
  const Status status = writer.Create(dir / "a.zip", options);
  EXPECT_EQ(status.result(), Result::kBadArguments);
  EXPECT_NE(status.message().find("1..9"), std::string::npos) << status.message();
  EXPECT_FALSE(fs::exists(dir / "a.zip"));
}

TEST(CreateMethodLevels, TheLevelChangesTheOutput) {
  test::ScratchDir dir;
  Bytes text;
  for (int i = 0; i < 20000; ++i) {
    // The product is unsigned and wraps at 2^32: i = 1 gives 35761, and i = 2 gives 1013904226, so
    // 4226. The digits look scattered yet are the same on every run.
    const std::string word = std::to_string(i * 2654435761u % 100000) + " ";
    text.insert(text.end(), word.begin(), word.end());
  }
  test::WriteFileBytes(dir / "t.txt", text);
  ASSERT_EQ(RunShell(Program() + " create -q -m zstd -l 1 fast.zip t.txt", dir.path()).exitStatus,
            0);
  ASSERT_EQ(RunShell(Program() + " create -q -m zstd -l 19 small.zip t.txt", dir.path()).exitStatus,
            0);
  EXPECT_LT(fs::file_size(dir / "small.zip"), fs::file_size(dir / "fast.zip"));
  // Zstandard's levels end at 22, so 23 is refused with status 2. The next command shows that -l
  // with deflate ends in the same status.
  EXPECT_EQ(RunShell(Program() + " create -q -m zstd -l 23 x.zip t.txt", dir.path()).exitStatus, 2);
  EXPECT_EQ(RunShell(Program() + " create -q -m deflate -l 9 x.zip t.txt", dir.path()).exitStatus,
            2);
}

}  // namespace
}  // namespace quorvex
