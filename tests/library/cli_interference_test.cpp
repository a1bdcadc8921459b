// The archive commands while someone else works against them: another process swapping the
// destination's folders for links to a folder outside while `extract` runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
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

std::string Program() {
  return "'" + test::QuorvexProgram().string() + "'";
}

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
        RunShell(Program() + " extract -q -j " + jobs + " -d out many.zip", scratch.path());
      }
      ASSERT_EQ(FilesBelow(scratch / "outside"), 0u) << "-j " << jobs << ", run " << run;
      inside += FilesBelow(destination);
    }
  }
  EXPECT_GT(inside, 0u);  // the extractions did take place
}

}  // namespace
}  // namespace quorvex
