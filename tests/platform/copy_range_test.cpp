// File::CopyFrom: a range of one file appended to another at its position, by the system where it
// can (copy_file_range) and through the process elsewhere (files on two file systems, Windows);
// a source that ends early and a failing block are told apart. And a limited read-ahead, for
// readers of records far apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/file.h"
#include "tests/support/test_support.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

class CopyRange : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { faults::Disarm(); }

  // The source in the scratch folder, or (for the parameter) on another file system when the
  // machine has one at /dev/shm, which makes the copy pass through the process.
  fs::path SourcePath() {
    // (Windows always copies through the process: the first case covers it there.)
    if (GetParam() && !kWindows && fs::is_directory("/dev/shm")) {
      other_ = fs::path("/dev/shm") / ("quorvex-copy-" + dir.path().filename().string());
      return *other_;
    }
    return dir / "source.bin";
  }

  ~CopyRange() override {
    if (other_) fs::remove(*other_);
  }

  test::ScratchDir dir;
  std::optional<fs::path> other_;
};

TEST_P(CopyRange, ARangeLandsAtThePositionAfterWhatWasWritten) {
  const Bytes content = test::RandomBytes(3 * 1024 * 1024 + 17, 7);  // several blocks and a tail
  const fs::path source = SourcePath();
  test::WriteFileBytes(source, content);
  std::optional<File> from = File::OpenForReading(source);
  std::optional<File> to = File::CreateForWriting(dir / "target.bin");
  ASSERT_TRUE(from && to);
  const uint8_t head[] = {'h', 'e', 'a', 'd'};
  ASSERT_EQ(to->Write(head, 4).count, 4u);  // buffered bytes go first
  const uint64_t offset = 1000, length = content.size() - 2000;
  const File::Copied copied = to->CopyFrom(*from, offset, length);
  EXPECT_TRUE(copied.ok);
  EXPECT_EQ(copied.count, length);
  EXPECT_EQ(to->Tell(), 4 + length);
  const uint8_t tail[] = {'t'};
  ASSERT_EQ(to->Write(tail, 1).count, 1u);
  ASSERT_TRUE(to->Close());
  Bytes expected(head, head + 4);
  expected.insert(expected.end(), content.begin() + offset, content.begin() + offset + length);
  expected.push_back('t');
  EXPECT_EQ(test::ReadFileBytes(dir / "target.bin"), expected);

  // A range past the source's end copies what there is and says so with `ok`.
  std::optional<File> again = File::CreateForWriting(dir / "short.bin");
  const File::Copied past = again->CopyFrom(*from, content.size() - 10, 100);
  EXPECT_TRUE(past.ok);
  EXPECT_EQ(past.count, 10u);
}

TEST_P(CopyRange, AFailingBlockFailsTheCopyAndTheFile) {
  const Bytes content = test::RandomBytes(3 * 1024 * 1024, 8);
  const fs::path source = SourcePath();
  test::WriteFileBytes(source, content);
  for (const faults::Operation operation : {faults::Operation::kRead, faults::Operation::kWrite}) {
    std::optional<File> from = File::OpenForReading(source);
    std::optional<File> to = File::CreateForWriting(dir / "target.bin");
    faults::Arm(operation, 2);  // the second block
    const File::Copied copied = to->CopyFrom(*from, 0, content.size());
    faults::Disarm();
    EXPECT_FALSE(copied.ok);
    EXPECT_LT(copied.count, content.size());
    if (operation == faults::Operation::kWrite) {
      EXPECT_FALSE(to->Close()) << "a failed write is reported by the close as well";
    }
  }
}

// A limited read-ahead changes how much a refill asks for, never what a read returns: small reads
// across refills, a seek back, a read larger than the limit and the end of the file.
TEST(LimitedReadAhead, ReadsReturnTheSameBytes) {
  test::ScratchDir dir;
  const Bytes content = test::RandomBytes(10007, 11);
  test::WriteFileBytes("f.bin", content);
  std::optional<File> file = File::OpenForReading("f.bin");
  file->LimitReadAhead(7);
  Bytes got(content.size() + 5);
  size_t done = 0;
  for (uint32_t step = 1; done < 200; step = step % 5 + 1)
    done += file->Read(got.data() + done, step).count;
  ASSERT_TRUE(file->SeekTo(100));
  done = 100;
  const Transfer rest = file->Read(got.data() + done, static_cast<uint32_t>(got.size() - done));
  EXPECT_TRUE(rest.ok);
  EXPECT_EQ(done + rest.count, content.size()) << "the end of the file shortens the read";
  got.resize(content.size());
  EXPECT_EQ(got, content);
  EXPECT_EQ(file->Read(got.data(), 1).count, 0u);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CopyRange, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Across" : "Within"; });

}  // namespace
}  // namespace quorvex::platform
