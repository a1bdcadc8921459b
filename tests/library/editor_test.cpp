// The public Editor: a plan of changes that lands only on Commit, in order; every failing read,
// write or positioning step during a commit leaves the old archive byte for byte; an archive
// emptied or created; bytes in front of the first entry kept; merges under each duplicate policy;
// Writer::CopyEntry from a Reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "quorvex/editor.h"
#include "quorvex/reader.h"
#include "quorvex/writer.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
namespace faults = platform::faults;
using test::Bytes;
using test::Le16;
using test::Le32;

// Nothing is copied: the span points into the caller's text, which must outlive each use of the
// span.
std::span<const std::byte> View(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// name -> content, in the archive's order.
using Listing = std::vector<std::pair<std::string, std::string>>;

// Every entry is extracted, so comparing two listings checks names, order and content together.
// The checks are EXPECT and not ASSERT because a function that returns a value cannot use ASSERT.
Listing Read(const fs::path& archive) {
  Reader reader;
  EXPECT_TRUE(reader.Open(archive)) << archive;
  Listing listing;
  for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
    Entry entry;
    EXPECT_TRUE(reader.GetEntry(i, entry));
    std::vector<std::byte> bytes;
    const Status read = reader.ExtractToMemory(i, bytes);
    EXPECT_TRUE(read) << read.ToString();
    listing.emplace_back(entry.name,
                         std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return listing;
}

// The comments an archive's records hold: the archive's, then each entry's by name.
std::pair<std::string, std::map<std::string, std::string>> Comments(const Bytes& file) {
  // The end record is 22 bytes when the archive has no comment, so the search starts there and
  // steps back until the signature matches. A comment of 17 bytes, such as \"about the archive\",
  // puts it 17 steps back.
  size_t end = file.size() - 22;
  while (end > 0 && Le32(file, end) != 0x06054B50u)
    --end;
  std::pair<std::string, std::map<std::string, std::string>> comments;
  comments.first.assign(file.begin() + end + 22, file.begin() + end + 22 + Le16(file, end + 20));
  // The directory offset is used as a position in the file, so this helper needs an archive whose
  // offsets count from the file's first byte.
  size_t at = Le32(file, end + 16);
  for (uint16_t i = 0; i < Le16(file, end + 10); ++i) {
    // Lengths of the name, the extra field and the comment, which follow the 46 fixed bytes of a
    // directory record in that order. The comment therefore starts at 46 + n + m.
    const size_t n = Le16(file, at + 28), m = Le16(file, at + 30), k = Le16(file, at + 32);
    comments.second[std::string(file.begin() + at + 46, file.begin() + at + 46 + n)] =
        std::string(file.begin() + at + 46 + n + m, file.begin() + at + 46 + n + m + k);
    at += 46 + n + m + k;
  }
  return comments;
}

// A name ending in a slash becomes a directory and its content is ignored. A failed ASSERT here
// returns from this helper only, and the calling test goes on.
void WriteArchive(const fs::path& path, const Listing& entries) {
  Writer writer;
  ASSERT_TRUE(writer.Create(path));
  for (const auto& [name, content] : entries) {
    ASSERT_TRUE(name.ends_with('/') ? writer.AddDirectory(name)
                                    : writer.AddBytes(name, View(content)));
  }
  ASSERT_TRUE(writer.Close());
}

// Each entry has its own content, so a listing shows if a change touched the wrong one. The order
// matters too: tests expect untouched entries to keep their places.
const Listing kFour = {{"a.txt", std::string(3000, 'a')},
                       {"b.txt", "bee"},
                       {"c.txt", std::string(2000, 'c')},
                       {"d.txt", "dee"}};

// The plan every commit test makes: a removal, a rename, a replacement in place, a new entry from
// a file, comments.
void Plan(Editor& editor) {
  // Applied to kFour this gives a.txt, dir/c.txt, d.txt, e.txt: the replaced and renamed entries
  // keep their places and the new one goes last. The caller must create e-source.txt before the
  // commit reads it.
  ASSERT_TRUE(editor.Remove("b.txt"));
  ASSERT_TRUE(editor.Rename("c.txt", "dir/c.txt"));
  bool replaced = false;
  ASSERT_TRUE(editor.AddBytes("a.txt", View("new a"), &replaced));
  EXPECT_TRUE(replaced);
  // The flag is still true from the call before, so the check below also proves that AddFile
  // writes false to it for a new name.
  ASSERT_TRUE(editor.AddFile("e.txt", "e-source.txt", &replaced));
  EXPECT_FALSE(replaced);
  ASSERT_TRUE(editor.SetEntryComment("d.txt", "about d"));
  ASSERT_TRUE(editor.SetComment("about the archive"));
}

TEST(Editor, ChangesLandOnlyOnCommitAndInOrder) {
  test::ScratchDir dir;
  WriteArchive("edit.zip", kFour);
  test::WriteFileText("e-source.txt", "from a file");
  const Bytes before = test::ReadFileBytes("edit.zip");
  Editor editor;
  ASSERT_TRUE(editor.Open("edit.zip"));
  EXPECT_TRUE(editor.Existed());
  Plan(editor);
  // Names() already shows the planned state, while the file on disk is still the old one.
  EXPECT_EQ(editor.Names(), (std::vector<std::string>{"a.txt", "dir/c.txt", "d.txt", "e.txt"}));
  // Both refusals must leave the plan as it was, since the commit below is expected to succeed
  // with just the changes made by Plan.
  EXPECT_EQ(editor.Rename("d.txt", "a.txt").result(), Result::kExists);
  EXPECT_EQ(editor.Remove("b.txt").result(), Result::kBadArguments) << "removed already";
  EXPECT_EQ(test::ReadFileBytes("edit.zip"), before) << "nothing changes before Commit";

  const Status committed = editor.Commit();
  ASSERT_TRUE(committed) << committed.ToString();
  // A successful commit closes the editor, so a further edit needs another Open, as the second
  // editor below does.
  EXPECT_FALSE(editor.IsOpen());
  EXPECT_EQ(Read("edit.zip"), (Listing{{"a.txt", "new a"},
                                       {"dir/c.txt", std::string(2000, 'c')},
                                       {"d.txt", "dee"},
                                       {"e.txt", "from a file"}}));
  const auto [archiveComment, entryComments] = Comments(test::ReadFileBytes("edit.zip"));
  EXPECT_EQ(archiveComment, "about the archive");
  EXPECT_EQ(entryComments.at("d.txt"), "about d");
  EXPECT_EQ(entryComments.at("dir/c.txt"), "");

  // A later edit keeps the comments it does not change.
  Editor again;
  // This edit sets no comments, so those read back afterwards must have been carried over from the
  // archive on disk.
  ASSERT_TRUE(again.Open("edit.zip"));
  ASSERT_TRUE(again.Remove("e.txt"));
  ASSERT_TRUE(again.Commit());
  const auto [keptComment, keptEntries] = Comments(test::ReadFileBytes("edit.zip"));
  EXPECT_EQ(keptComment, "about the archive");
  EXPECT_EQ(keptEntries.at("d.txt"), "about d");
}

// A source that cannot be read at the commit: listed and left out, and an entry it was to
// replace stays; without a list, it fails the commit and the archive stays as it was.
TEST(Editor, ASourceThatCannotBeAddedKeepsTheEntryItWasToReplace) {
  test::ScratchDir dir;
  WriteArchive("edit.zip", kFour);
  const Bytes before = test::ReadFileBytes("edit.zip");
  Editor editor;
  ASSERT_TRUE(editor.Open("edit.zip"));
  // Adding a source that does not exist succeeds, because the file is looked for only at the
  // commit. That is where kNoFile appears.
  ASSERT_TRUE(editor.AddFile("b.txt", "missing-b.txt"));
  ASSERT_TRUE(editor.AddFile("new.txt", "missing-new.txt"));
  EXPECT_EQ(editor.Commit(1).result(), Result::kNoFile);
  EXPECT_EQ(test::ReadFileBytes("edit.zip"), before);

  std::vector<Status> failures;
  // The same editor can be opened again after its failed commit, and the plan has to be made
  // afresh.
  ASSERT_TRUE(editor.Open("edit.zip"));
  ASSERT_TRUE(editor.AddFile("b.txt", "missing-b.txt"));
  ASSERT_TRUE(editor.AddFile("new.txt", "missing-new.txt"));
  ASSERT_TRUE(editor.AddBytes("c.txt", View("see")));
  // Given a list, the commit succeeds and reports the two missing sources there. The valid change
  // to c.txt still lands, b.txt keeps \"bee\" and new.txt does not appear.
  ASSERT_TRUE(editor.Commit(1, &failures));
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].result(), Result::kNoFile);
  EXPECT_EQ(Read("edit.zip"), (Listing{{"a.txt", std::string(3000, 'a')},
                                       {"b.txt", "bee"},
                                       {"c.txt", "see"},
                                       {"d.txt", "dee"}}));
}

TEST(Editor, AbandonedChangesLeaveNothing) {
  test::ScratchDir dir;
  WriteArchive("edit.zip", kFour);
  const Bytes before = test::ReadFileBytes("edit.zip");
  {
    Editor editor;
    ASSERT_TRUE(editor.Open("edit.zip"));
    ASSERT_TRUE(editor.Remove("a.txt"));
    editor.Abandon();
    EXPECT_FALSE(editor.IsOpen());
    // The second editor is never told to abandon its plan: leaving the scope destroys it, which
    // must discard the changes just as Abandon does.
    Editor dropped;
    ASSERT_TRUE(dropped.Open("edit.zip"));
    ASSERT_TRUE(dropped.Remove("b.txt"));
  }  // destroyed without a commit
  EXPECT_EQ(test::ReadFileBytes("edit.zip"), before);
  // The scratch folder may hold edit.zip and nothing else, so a temporary file left by either
  // editor would raise the count to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST(Editor, DeletingEveryEntryLeavesAValidEmptyArchiveAndAMissingOneIsCreated) {
  test::ScratchDir dir;
  WriteArchive("edit.zip", kFour);
  Editor editor;
  ASSERT_TRUE(editor.Open("edit.zip"));
  for (const auto& [name, content] : kFour)
    ASSERT_TRUE(editor.Remove(name));
  ASSERT_TRUE(editor.Commit());
  // An empty archive is just the end record: its four signature bytes, then 18 zero bytes for the
  // counts, the directory's size and offset, and the comment length.
  Bytes empty(22, 0);
  empty[0] = 0x50, empty[1] = 0x4B, empty[2] = 0x05, empty[3] = 0x06;
  EXPECT_EQ(test::ReadFileBytes("edit.zip"), empty);

  // Opening a path with no file succeeds and starts an empty plan. Existed() is how a caller tells
  // this from editing an archive that was there.
  ASSERT_TRUE(editor.Open("new.zip"));
  EXPECT_FALSE(editor.Existed());
  ASSERT_TRUE(editor.AddBytes("only.txt", View("one")));
  ASSERT_TRUE(editor.Commit());
  EXPECT_EQ(Read("new.zip"), (Listing{{"only.txt", "one"}}));
}

// An archive holding two entries of one name (as some tools append them): a replacement takes
// the first one's place and drops the other, a rename or removal takes both.
TEST(Editor, DuplicateNamesInTheArchive) {
  test::ScratchDir dir;
  // These archives come from the test builder, which takes the entries as given and so can write
  // x.txt twice.
  const auto entry = [](std::string name, std::string content) {
    test::TestEntry made;
    made.name = std::move(name);
    made.content = Bytes(content.begin(), content.end());
    return made;
  };
  test::WriteFileBytes("dup.zip", test::BuildArchive({entry("x.txt", "one"), entry("y.txt", "why"),
                                                      entry("x.txt", "two")})
                                      .bytes);
  Editor editor;
  ASSERT_TRUE(editor.Open("dup.zip"));
  EXPECT_EQ(editor.EntryCount(), 3u);
  ASSERT_TRUE(editor.Rename("x.txt", "z.txt"));
  EXPECT_EQ(editor.Names(), (std::vector<std::string>{"z.txt", "y.txt", "z.txt"}));
  // The plan now holds z.txt, y.txt, z.txt. The new content takes the first place and the third
  // entry goes, leaving two entries.
  ASSERT_TRUE(editor.AddBytes("z.txt", View("three")));
  ASSERT_TRUE(editor.Commit());
  EXPECT_EQ(Read("dup.zip"), (Listing{{"z.txt", "three"}, {"y.txt", "why"}}));

  // The commit above rewrote dup.zip, so the archive with both x.txt entries is built again for
  // the removal.
  test::WriteFileBytes("dup.zip", test::BuildArchive({entry("x.txt", "one"), entry("y.txt", "why"),
                                                      entry("x.txt", "two")})
                                      .bytes);
  ASSERT_TRUE(editor.Open("dup.zip"));
  ASSERT_TRUE(editor.Remove("x.txt"));
  ASSERT_TRUE(editor.Commit());
  EXPECT_EQ(Read("dup.zip"), (Listing{{"y.txt", "why"}}));
}

// Every read, write and positioning call of a commit, failed one at a time (and every write cut
// short): the commit fails or completes, never anything between, and a failed one leaves the old
// archive byte for byte and no file beside it.
class EditorFaults : public ::testing::TestWithParam<std::pair<faults::Operation, faults::Effect>> {
 protected:
  // The armed fault is shared state outside the fixture. Disarming here covers a test that an
  // ASSERT ended early, whose fault would otherwise hit later tests.
  void TearDown() override { faults::Disarm(); }
  test::ScratchDir dir;
};

TEST_P(EditorFaults, EveryFailingCallLeavesTheOldArchive) {
  const auto [operation, effect] = GetParam();
  WriteArchive("edit.zip", kFour);
  test::WriteFileText("e-source.txt", "from a file");
  const Bytes before = test::ReadFileBytes("edit.zip");
  // The plan merges this archive with kFirst, so merged.txt is added and its d.txt gives way to
  // the one already in edit.zip.
  WriteArchive("other.zip", {{"merged.txt", "from another archive"}, {"d.txt", "left out"}});
  // Each round needs a fresh editor with the same plan. It is built before counting or arming
  // starts, so the calls made by Open, Plan and Merge are not among those that fail.
  const auto planned = [] {
    auto editor = std::make_unique<Editor>();
    EXPECT_TRUE(editor->Open("edit.zip"));
    Plan(*editor);
    EXPECT_TRUE(editor->Merge("other.zip", Duplicates::kFirst));
    return editor;
  };
  // A first commit without faults counts how many calls of this kind it makes. The loop below then
  // fails call 1, call 2 and so on up to that count, one in each round.
  uint32_t calls = 0;
  {
    std::unique_ptr<Editor> editor = planned();
    faults::StartCounting();
    ASSERT_TRUE(editor->Commit(1));
    calls = faults::CallCount(operation);
    faults::Disarm();
  }
  // With a count of zero the loop would not run and nothing would be tested.
  ASSERT_GT(calls, 0u);
  // The result of the good commit is kept as the reference for rounds that succeed despite a
  // fault. Each round writes the old edit.zip anew.
  fs::rename("edit.zip", "expected.zip");
  uint32_t failed = 0;
  for (uint32_t nth = 1; nth <= calls; ++nth) {
    test::WriteFileBytes("edit.zip", before);
    std::unique_ptr<Editor> editor = planned();
    faults::Arm(operation, nth, effect);
    const Status committed = editor->Commit(1);
    // Disarmed before the checks, whose own reads could otherwise meet the fault if the commit
    // never reached it.
    faults::Disarm();
    const Bytes now = test::ReadFileBytes("edit.zip");
    if (committed) {
      // (A source that cannot be positioned is read as a stream, so its header may differ.)
      EXPECT_EQ(Read("edit.zip"), Read("expected.zip"))
          << "call " << nth << ": a commit that succeeds holds every entry";
      continue;
    }
    ++failed;
    EXPECT_EQ(now, before) << "call " << nth << ": " << committed.ToString();
    // The four are edit.zip, expected.zip, other.zip and e-source.txt. The editor is still alive
    // here, so the failed commit itself must have removed its temporary file, not the destructor.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 4)
        << "call " << nth << ": only the archives and the source remain";
  }
  // Some faults may be survived, but if every round succeeded the check on the old archive would
  // never have run.
  EXPECT_GT(failed, 0u) << "some of the calls matter";
}

// Indexed by the position of a parameter in the list below, so both must keep the same order and
// length.
constexpr const char* kFaultNames[] = {"ReadFails", "WriteFails", "WriteFallsShort", "SeekFails"};

INSTANTIATE_TEST_SUITE_P(
    Calls, EditorFaults,
    ::testing::Values(std::pair{faults::Operation::kRead, faults::Effect::kFail},
                      std::pair{faults::Operation::kWrite, faults::Effect::kFail},
                      std::pair{faults::Operation::kWrite, faults::Effect::kShortWrite},
                      std::pair{faults::Operation::kSeek, faults::Effect::kFail}),
    [](const auto& info) { return std::string(kFaultNames[info.index]); });

TEST(Editor, BytesInFrontStayAndOffsetsCountFromTheStartOfTheFile) {
  test::ScratchDir dir;
  test::TestEntry entry;
  entry.name = "inside.txt";
  entry.content = Bytes(100, 'i');
  // A program in front whose size the stored offsets do not count (an archive appended to it).
  const test::TestArchive archive = test::BuildArchive({entry}, 4096);
  test::WriteFileBytes("sfx.exe", archive.bytes);
  Editor editor;
  ASSERT_TRUE(editor.Open("sfx.exe"));
  ASSERT_TRUE(editor.AddBytes("added.txt", View("added")));
  ASSERT_TRUE(editor.Commit());
  const Bytes after = test::ReadFileBytes("sfx.exe");
  // The 4096 bytes in front must be unchanged, and the first local header must still follow them
  // directly.
  EXPECT_TRUE(std::equal(archive.bytes.begin(), archive.bytes.begin() + 4096, after.begin()));
  EXPECT_EQ(Le32(after, 4096), 0x04034B50u);
  EXPECT_EQ(Read("sfx.exe"),
            (Listing{{"inside.txt", std::string(100, 'i')}, {"added.txt", "added"}}));
  if (test::HaveProgram("unzip")) {
    // Info-ZIP warns about (and fails on) offsets that do not count the bytes in front.
    EXPECT_EQ(test::RunShell("unzip -tq sfx.exe", ".").exitStatus, 0);
  }
}

// One policy with what the merge returns and what out.zip holds after the commit. The counts are
// compared only when the merge succeeds.
struct MergeCase {
  Duplicates duplicates;
  Result result;
  Listing expected;
  MergeCounts counts;
};

class EditorMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(EditorMerge, DuplicateNamesFollowThePolicy) {
  const MergeCase& c = GetParam();
  test::ScratchDir dir;
  // The archives share dir/ and same.txt, and each has one file of its own. The differing contents
  // of same.txt show which side won.
  WriteArchive("out.zip", {{"dir/", ""}, {"same.txt", "out's"}, {"out.txt", "o"}});
  WriteArchive("in.zip", {{"dir/", ""}, {"in.txt", "i"}, {"same.txt", "in's"}});
  const Bytes before = test::ReadFileBytes("out.zip");
  Editor editor;
  ASSERT_TRUE(editor.Open("out.zip"));
  MergeCounts counts;
  EXPECT_EQ(editor.Merge("in.zip", c.duplicates, &counts).result(), c.result);
  EXPECT_EQ(editor.Merge("out.zip").result(), Result::kBadArguments) << "not into itself";
  // The commit runs after a refused merge as well: the editor stays usable, and with nothing
  // planned the file must come out byte for byte the same.
  ASSERT_TRUE(editor.Commit());
  EXPECT_EQ(Read("out.zip"), c.expected);
  if (c.result != Result::kOk) {
    EXPECT_EQ(test::ReadFileBytes("out.zip"), before) << "a failed merge takes nothing";
    return;
  }
  EXPECT_EQ(counts.added, c.counts.added);
  EXPECT_EQ(counts.replaced, c.counts.replaced);
  EXPECT_EQ(counts.skipped, c.counts.skipped);
}

// Test name suffixes, picked by index, so their order must follow the cases below.
constexpr const char* kPolicyNames[] = {"First", "Last", "Fail"};

// in.zip brings three entries. Under kFirst in.txt is added while dir/ and same.txt are skipped:
// 1, 0, 2. Under kLast same.txt replaces the old one in its place, but dir/ still counts as
// skipped: 1, 1, 1.
INSTANTIATE_TEST_SUITE_P(
    Policies, EditorMerge,
    ::testing::Values(
        MergeCase{Duplicates::kFirst,
                  Result::kOk,
                  {{"dir/", ""}, {"same.txt", "out's"}, {"out.txt", "o"}, {"in.txt", "i"}},
                  {1, 0, 2}},
        MergeCase{Duplicates::kLast,
                  Result::kOk,
                  {{"dir/", ""}, {"same.txt", "in's"}, {"out.txt", "o"}, {"in.txt", "i"}},
                  {1, 1, 1}},
        MergeCase{Duplicates::kFail,
                  Result::kExists,
                  {{"dir/", ""}, {"same.txt", "out's"}, {"out.txt", "o"}},
                  {}}),
    [](const auto& info) { return std::string(kPolicyNames[info.index]); });

TEST(WriterCopyEntry, AReaderEntryIsCopiedUnderANewName) {
  test::ScratchDir dir;
  WriteArchive("from.zip", kFour);
  Reader reader;
  ASSERT_TRUE(reader.Open("from.zip"));
  Writer writer;
  ASSERT_TRUE(writer.Create("to.zip"));
  // Index 2 counts from zero and is c.txt, whose 2000 bytes must come back under the new name.
  // Copied and newly added entries may be mixed, and they appear in the order of the calls.
  ASSERT_TRUE(writer.CopyEntry(reader, 2, "renamed.txt"));
  ASSERT_TRUE(writer.AddBytes("new.txt", View("new")));
  ASSERT_TRUE(writer.CopyEntry(reader, 0));
  // from.zip has four entries, so index 9 is out of range. The refusal adds nothing, as the count
  // of 3 shows, and the writer can still be closed normally.
  EXPECT_EQ(writer.CopyEntry(reader, 9).result(), Result::kBadArguments);
  EXPECT_EQ(writer.EntryCount(), 3u);
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(Read("to.zip"), (Listing{{"renamed.txt", std::string(2000, 'c')},
                                     {"new.txt", "new"},
                                     {"a.txt", std::string(3000, 'a')}}));
}

}  // namespace
}  // namespace quorvex
