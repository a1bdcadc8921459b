// The archive commands while someone else works against them: another process swapping the
// destination's folders for links to a folder outside while `extract` runs, and SIGINT, SIGTERM,
// SIGHUP or SIGKILL in the middle of `create` and `extract` with four jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunShell;
using test::ScratchDir;

size_t FilesBelow(const fs::path& root) {
  size_t count = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error)) ++count;
  }
  return count;
}

// Swaps each top folder of `destination` in turn for a link to `outside` and back, until told to
// stop: a file created through such a link would land outside.
class FolderSwapper {
 public:
  FolderSwapper(fs::path destination, fs::path outside, int folders)
      : thread_([this, destination, outside, folders] {
          for (int i = 0; !stop_.load(); i = (i + 1) % folders) {
            const fs::path folder = destination / FolderName(i);
            const fs::path away = destination / (FolderName(i) + ".away");
            std::error_code error;
            fs::rename(folder, away, error);
            if (error) continue;
            fs::create_directory_symlink(outside, folder, error);
            std::this_thread::yield();
            if (!error) fs::remove(folder, error);
            fs::rename(away, folder, error);
          }
        }) {}
  ~FolderSwapper() {
    stop_.store(true);
    thread_.join();
  }

  static std::string FolderName(int i) { return "f" + std::to_string(i); }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

long Setting(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : otherwise;
}

// The counts are scaled down to keep the test short; QUORVEX_RACE_FOLDERS=400 and
// QUORVEX_RACE_RUNS=10 give the full-size run (20,000 entries in 400 folders, ten runs at each job
// count), which let no file out either.
TEST(CliExtract, FoldersSwappedForLinksWhileExtractingLetNothingOut) {
  ScratchDir scratch;
  const int folders = static_cast<int>(Setting("QUORVEX_RACE_FOLDERS", 40));
  const int runs = static_cast<int>(Setting("QUORVEX_RACE_RUNS", 2));
  constexpr int kFilesPerFolder = 50;
  // Half of each folder's files sit in a folder below it, reached through the swapped one.
  std::vector<test::TestEntry> entries;
  for (int f = 0; f < folders; ++f) {
    for (int k = 0; k < kFilesPerFolder; ++k) {
      const std::string folder = FolderSwapper::FolderName(f) + (k % 2 ? "/sub/" : "/");
      test::TestEntry entry;
      entry.name = folder + "e" + std::to_string(k);
      entry.content = Bytes(1, 'x');
      entries.push_back(std::move(entry));
    }
  }
  test::WriteFileBytes(scratch / "many.zip", test::BuildArchive(entries).bytes);
  fs::create_directory(scratch / "outside");

  size_t inside = 0;
  for (const char* jobs : {"1", "4"}) {
    for (int run = 0; run < runs; ++run) {
      const fs::path destination = scratch / "out";
      fs::remove_all(destination);
      fs::create_directory(destination);
      {
        const FolderSwapper swapper(destination, scratch / "outside", folders);
        RunShell(test::QuorvexCommand() + " extract -q -j " + jobs + " -d out many.zip",
                 scratch.path());
      }
      ASSERT_EQ(FilesBelow(scratch / "outside"), 0u) << "-j " << jobs << ", run " << run;
      inside += FilesBelow(destination);
    }
  }
  EXPECT_GT(inside, 0u);  // the extractions did take place
}

// Text of words from a small vocabulary: deflate has work to do both ways, so the commands run
// long enough to be caught in the middle.
Bytes WordText(size_t size, uint32_t seed) {
  static const std::string kWords[] = {"archive ", "entry ",   "folder ", "deflate ",
                                       "central ", "record\n", "local ",  "header ",
                                       "zip64 ",   "crc ",     "block ",  "stream "};
  Bytes text;
  text.reserve(size + 16);
  uint32_t state = seed;
  while (text.size() < size) {
    state = state * 1664525u + 1013904223u;
    const std::string& word = kWords[(state >> 16) % std::size(kWords)];
    text.insert(text.end(), word.begin(), word.end());
  }
  text.resize(size);
  return text;
}

constexpr int kBigFiles = 12;
constexpr size_t kBigSize = 8 << 20;

std::string BigName(int i) {
  return "src/big" + std::to_string(i) + ".txt";
}

// What stands below `root`: each regular file's path relative to it, and its bytes.
std::map<std::string, Bytes> Contents(const fs::path& root) {
  std::map<std::string, Bytes> contents;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      contents[fs::relative(entry.path(), root).generic_string()] =
          test::ReadFileBytes(entry.path());
    }
  }
  return contents;
}

bool IsTemporaryName(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with(".") && name.ends_with(".tmp");
}

struct InterruptCase {
  std::string what;
  std::string command;  // "create" or "extract"
  std::string signal;
  bool overExisting;  // the archive, or every other file, is there before
};

class CliInterrupt : public testing::TestWithParam<InterruptCase> {
 protected:
  // The source folder and its archive, made once.
  static void SetUpTestSuite() {
    fixture_ = new ScratchDir(false);
    fs::create_directory(*fixture_ / "src");
    for (int i = 0; i < kBigFiles; ++i)
      test::WriteFileBytes(*fixture_ / BigName(i), WordText(kBigSize, i + 1));
    ASSERT_EQ(
        RunShell(test::QuorvexCommand() + " create -q big.zip src", fixture_->path()).exitStatus,
        0);
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  static ScratchDir* fixture_;
};
ScratchDir* CliInterrupt::fixture_ = nullptr;

// The command is caught while it has files unfinished: a temporary file, or an extracted file
// shorter than its entry. Every temporary and unfinished file goes, what was there stays byte for
// byte, and the status is 130.
TEST_P(CliInterrupt, RemovesWhatIsUnfinishedAndKeepsWhatWasThere) {
  const InterruptCase& c = GetParam();
  ScratchDir scratch;
  const fs::path work = scratch.path();
  test::TestEntry earlierEntry;
  earlierEntry.name = "earlier.txt";
  earlierEntry.content = Bytes(5000, 'z');
  const Bytes earlierArchive = test::BuildArchive({earlierEntry}).bytes;
  std::string arguments;
  fs::path watched;  // where unfinished files show
  if (c.command == "create") {
    if (c.overExisting) test::WriteFileBytes(work / "out.zip", earlierArchive);
    arguments = "create -q -j 4 out.zip '" + (fixture_->path() / "src").string() + "'";
    watched = work;
  } else {
    fs::copy_file(fixture_->path() / "big.zip", work / "big.zip");
    fs::create_directories(work / "out/src");
    for (int i = 0; c.overExisting && i < kBigFiles; i += 2)
      test::WriteFileBytes(work / "out" / BigName(i), Bytes(kBigSize, 'o'));
    arguments = "extract -q -j 4 -d out big.zip";
    watched = work / "out";
  }
  const std::map<std::string, Bytes> before = Contents(work);

  // The program runs in the foreground of its shell (a background job would ignore SIGINT) and
  // says its process number beside the work, outside what is compared.
  const ScratchDir side(false);
  const fs::path pidFile = side / "pid";
  test::ProcessResult run;
  test::WriteFileText(side / "run.sh", "echo $$ >'" + pidFile.string() + "'\nexec " +
                                           test::QuorvexCommand() + " " + arguments + "\n");
  std::thread command(
      [&] { run = RunShell("exec sh '" + (side / "run.sh").string() + "'", work); });
  // The number is complete once its line is.
  const auto pid = [&] {
    std::error_code error;
    const Bytes bytes = fs::exists(pidFile, error) ? test::ReadFileBytes(pidFile) : Bytes();
    return !bytes.empty() && bytes.back() == '\n' ? std::string(bytes.begin(), bytes.end() - 1)
                                                  : std::string();
  };
  // Unfinished: a file the command holds open that has no name yet (an unnamed file shows in
  // /proc as "FOLDER/#INODE (deleted)") with a megabyte in it, a temporary file, or a new file
  // shorter than its entry.
  const auto unfinished = [&] {
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + pid() + "/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
      std::error_code linkError;
      const std::string target = fs::read_symlink(it->path(), linkError).string();
      if (!linkError && target.find("/#") != std::string::npos && target.ends_with(" (deleted)") &&
          fs::file_size(it->path(), linkError) >= (1u << 20) && !linkError) {
        return true;
      }
    }
    for (auto it = fs::recursive_directory_iterator(watched, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      if (IsTemporaryName(it->path())) return true;
      if (before.contains(fs::relative(it->path(), work).generic_string())) continue;
      const uintmax_t size = it->file_size(error);
      if (!error && size > 0 && size < kBigSize) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool caught = false;
  while (!caught && std::chrono::steady_clock::now() < deadline) {
    caught = !pid().empty() && unfinished();
  }
  if (caught) RunShell("kill -" + c.signal + " " + pid(), work);
  command.join();
  ASSERT_TRUE(caught) << "the command ended before it could be interrupted";
  if (c.signal == "KILL") {
    // Nothing runs on a kill: only unnamed files (Linux) leave nothing behind.
    EXPECT_NE(run.exitStatus, 0) << run.err;
  } else {
    EXPECT_EQ(run.exitStatus, 130) << run.err;
  }

  const std::map<std::string, Bytes> after = Contents(work);
  for (const auto& [name, bytes] : after) {
    if (IsTemporaryName(name)) {
      ADD_FAILURE() << name << " is left";
      continue;
    }
    const auto earlier = before.find(name);
    if (earlier != before.end() && earlier->second == bytes) continue;  // kept
    // Anything else is an extracted file, complete.
    ASSERT_TRUE(name.starts_with("out/src/")) << name << " is new";
    EXPECT_TRUE(bytes == test::ReadFileBytes(fixture_->path() / name.substr(4)))
        << name << " is not its entry (" << bytes.size() << " bytes)";
  }
  if (c.command == "create") {  // the archive made before is still there
    for (const auto& [name, bytes] : before)
      EXPECT_TRUE(after.contains(name)) << name << " went";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliInterrupt,
    testing::Values(InterruptCase{"CreateInt", "create", "INT", false},
                    InterruptCase{"CreateTermOverAnArchive", "create", "TERM", true},
                    InterruptCase{"CreateHupOverAnArchive", "create", "HUP", true},
                    InterruptCase{"ExtractInt", "extract", "INT", false},
                    InterruptCase{"ExtractTermOverFiles", "extract", "TERM", true},
                    InterruptCase{"ExtractIntOverFiles", "extract", "INT", true},
                    InterruptCase{"CreateKillOverAnArchive", "create", "KILL", true},
                    InterruptCase{"ExtractKill", "extract", "KILL", false},
                    InterruptCase{"ExtractKillOverFiles", "extract", "KILL", true}),
    [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.what; });

}  // namespace
}  // namespace quorvex
