// BtnUnzip's walk on several jobs records the same operations, results and reasons in the same
// order, and leaves the same files, as the walk one entry after the other: also where entries
// fail, where entries meet on one path (one job takes them in order), and where a file is in the
// way of another entry (the walk then takes them one after the other).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness/archive_api.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TestEntry;

struct WalkCase {
  const char* what;
  std::function<std::vector<TestEntry>()> entries;
  std::function<void(test::TestArchive&)> patch;
};

void PrintTo(const WalkCase& c, std::ostream* out) {
  *out << c.what;
}

// Entries in `folders` folders of `perFolder` small files each, deflated and stored in turn.
std::vector<TestEntry> Folders(int folders, int perFolder) {
  std::vector<TestEntry> entries;
  for (int f = 0; f < folders; ++f) {
    entries.push_back(test::Stored("d" + std::to_string(f) + "/", ""));
    for (int i = 0; i < perFolder; ++i) {
      const std::string name = "d" + std::to_string(f) + "/f" + std::to_string(i) + ".txt";
      entries.push_back(i % 2 ? test::Stored(name, name + " stored")
                              : test::Deflated(name, test::RandomBytes(200 + i, f * 100 + i)));
    }
  }
  return entries;
}

// Everything below `folder` but the archive: each file's bytes, each folder as "/".
std::map<std::string, Bytes> Tree(const fs::path& folder) {
  std::map<std::string, Bytes> tree;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(item.path(), folder).generic_string();
    if (name == "simple1.zip") continue;
    tree[name] = item.is_directory() ? Bytes{'/'} : test::ReadFileBytes(item.path());
  }
  return tree;
}

// Runs the walk with `jobs` in `folder` (holding simple1.zip): every record, as text.
std::vector<std::string> Walk(const fs::path& folder, unsigned jobs) {
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  std::vector<std::string> records;
  SetResultObserver([&](const RecordedResult& r) {
    records.push_back(std::string(r.operation) + "(" + r.arguments +
                      "): " + std::to_string(r.result) + " " + r.reason);
  });
  ArchiveHandle* handle = OpenReader();
  EntryInfo info;
  const int32_t count = GetEntryInfo(handle, -1, info) == RESULT_OK ? info.index : 0;
  ExtractEveryEntry(handle, count, info, jobs);
  CloseArchive(handle);
  records.push_back("last " + std::to_string(LastReaderResult));
  SetResultObserver({});
  fs::current_path(previous);
  return records;
}

class UnzipOnJobs : public ::testing::TestWithParam<WalkCase> {};

TEST_P(UnzipOnJobs, RecordsAndWritesWhatTheWalkOneByOneDoes) {
  const WalkCase& c = GetParam();
  test::TestArchive archive = test::BuildArchive(c.entries());
  if (c.patch) c.patch(archive);
  test::ScratchDir dir;
  for (const char* folder : {"one", "jobs"}) {
    fs::create_directories(dir / folder / "d1");
    // What the user had: one file the walk replaces, one it cannot (a folder at its name).
    test::WriteFileText(dir / folder / "d1/f1.txt", "the user's");
    fs::create_directories(dir / folder / "d2/f3.txt");
    test::WriteFileBytes(dir / folder / "simple1.zip", archive.bytes);
  }
  const std::vector<std::string> one = Walk(dir / "one", 1);
  const std::vector<std::string> jobs = Walk(dir / "jobs", 4);
  EXPECT_EQ(jobs, one);
  EXPECT_EQ(Tree(dir / "jobs"), Tree(dir / "one"));
  EXPECT_GT(one.size(), 100u) << "every entry was queried and extracted";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnzipOnJobs,
    ::testing::Values(
        WalkCase{"entries in many folders", [] { return Folders(6, 40); }, nullptr},
        WalkCase{"failing entries among them",
                 [] {
                   std::vector<TestEntry> entries = Folders(6, 40);
                   entries.push_back(test::Stored("d3/" + std::string(300, 'n'), "too long"));
                   entries.push_back(test::Stored("d4/bell\x07.txt", "a control character"));
                   entries.push_back(
                       test::Deflated("d5/large.bin", test::CompressibleBytes(3 << 20, 7)));
                   return entries;
                 },
                 [](test::TestArchive& a) {
                   // A CRC-32 error in the 10th entry.
                   a.bytes[a.central[10] + test::field::kCentralCrc] ^= 1;
                   a.bytes[a.local[10] + test::field::kLocalCrc] ^= 1;
                 }},
        WalkCase{"two entries on one path",
                 [] {
                   std::vector<TestEntry> entries = Folders(6, 40);
                   entries.push_back(test::Stored("d0/f1.txt", "the later one"));
                   return entries;
                 },
                 nullptr},
        WalkCase{"names that differ in case only",
                 [] {
                   std::vector<TestEntry> entries = Folders(6, 40);
                   entries.push_back(test::Stored("d0/F1.TXT", "upper case"));
                   return entries;
                 },
                 nullptr},
        WalkCase{"entries past one window of the walk, meeting across windows",
                 [] {
                   std::vector<TestEntry> entries = Folders(2, 2100);
                   entries.push_back(test::Stored("d0/f1.txt", "the later one"));
                   entries.push_back(test::Stored("d0/f2.txt/inner.txt", "below a file"));
                   return entries;
                 },
                 nullptr},
        WalkCase{"a file on the way to another entry",
                 [] {
                   std::vector<TestEntry> entries = Folders(6, 40);
                   entries.push_back(test::Stored("d0/f1.txt/inner.txt", "below a file"));
                   return entries;
                 },
                 nullptr}));

}  // namespace
}  // namespace quorvex
