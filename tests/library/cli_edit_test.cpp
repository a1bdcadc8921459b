// The commands that change an archive, end to end: an archive from every peer (Info-ZIP, Python,
// bsdtar, 7-Zip, jar) changed by add, delete, rename, comment and merge and read back by every
// peer, its untouched entries byte for byte; the messages and exit statuses; --update, --freshen
// and --move; merge's duplicate policies; a full disk and a kill leaving the old archive as it
// was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Le16;
using test::Le32;
using test::RunShell;

std::string Q() {
  return "'" + test::QuorvexProgram().string() + "'";
}

// The local record of the entry `name` (header, data and a descriptor if its flags announce
// one), found through the central directory; none when no entry has the name.
std::optional<Bytes> LocalRecord(const Bytes& file, const std::string& name) {
  size_t end = file.size() - 22;
  while (end > 0 && Le32(file, end) != 0x06054B50u)
    --end;
  size_t at = Le32(file, end + 16);
  for (uint16_t i = 0; i < Le16(file, end + 10); ++i) {
    const size_t n = Le16(file, at + 28), m = Le16(file, at + 30), k = Le16(file, at + 32);
    if (std::string(file.begin() + at + 46, file.begin() + at + 46 + n) == name) {
      const size_t local = Le32(file, at + 42);
      size_t length = 30 + Le16(file, local + 26) + Le16(file, local + 28) + Le32(file, at + 20);
      if (Le16(file, local + 6) & 0x0008) length += 16;  // these peers write 4-byte descriptors
      return Bytes(file.begin() + local, file.begin() + local + length);
    }
    at += 46 + n + m + k;
  }
  return std::nullopt;
}

struct Peer {
  const char* name;
  const char* program;
  const char* create;  // run in src/, making ../in.zip of keep.txt, a.txt and sub/
};

class EditPeerArchive : public ::testing::TestWithParam<Peer> {
 protected:
  test::ScratchDir dir;
};

// Every reader among the peers, with the check it makes; each must accept the edited archive.
const std::vector<std::pair<const char*, std::string>> kReaders = {
    {"unzip", "unzip -tq out.zip"},
    {"python3",
     "python3 -c \"import sys,zipfile; z=zipfile.ZipFile('out.zip'); "
     "sys.exit(z.testzip() is not None or z.read('a.txt')!=b'changed\\n' or "
     "z.read('moved/b.txt')!=b'bee\\n' or z.comment!=b'edited' or 'sub/c.bin' in z.namelist())\""},
    {"bsdtar",
     "mkdir x && bsdtar -xf out.zip -C x && cmp x/a.txt src/a.txt && cmp x/new.txt src/new.txt && "
     "cmp x/moved/b.txt src/sub/b.txt && test ! -e x/sub/c.bin"},
    {"7z", "7z t out.zip >/dev/null"},
};

const std::vector<std::pair<const char*, std::string>> kMergedReaders = {
    {"unzip", "unzip -tq merged.zip"},
    {"python3",
     "python3 -c \"import sys,zipfile; z=zipfile.ZipFile('merged.zip'); "
     "sys.exit(z.testzip() is not None or z.read('a.txt')!=b'changed\\n' or "
     "z.read('sub/b.txt')!=b'bee\\n')\""},
    {"bsdtar", "mkdir m && bsdtar -xf merged.zip -C m && cmp m/sub/c.bin src/sub/c.bin"},
    {"7z", "7z t merged.zip >/dev/null"},
};

TEST_P(EditPeerArchive, EditedByUsAndReadBackByEveryPeer) {
  const Peer& peer = GetParam();
  if (!test::HaveProgram(peer.program)) GTEST_SKIP() << peer.program << " is not installed";
  fs::create_directories("src/sub");
  test::WriteFileText("src/keep.txt", std::string(4000, 'k') + "\n");
  test::WriteFileText("src/a.txt", "original\n");
  test::WriteFileText("src/sub/b.txt", "bee\n");
  test::WriteFileBytes("src/sub/c.bin", test::RandomBytes(5000, 3));
  ASSERT_EQ(RunShell(peer.create, "src").exitStatus, 0) << peer.create;
  const Bytes original = test::ReadFileBytes("in.zip");
  const std::optional<Bytes> keep = LocalRecord(original, "keep.txt");
  ASSERT_TRUE(keep);

  fs::copy_file("in.zip", "out.zip");
  test::WriteFileText("src/a.txt", "changed\n");
  test::WriteFileText("src/new.txt", "new\n");
  const struct {
    std::string command;
    std::string said;
  } steps[] = {
      {Q() + " add ../out.zip a.txt new.txt", "../out.zip: 1 added, 1 replaced\n"},
      {Q() + " delete ../out.zip sub/c.bin", "../out.zip: 1 deleted, "},
      {Q() + " rename ../out.zip sub/b.txt moved/b.txt", "../out.zip: 1 entry renamed\n"},
      {Q() + " comment ../out.zip edited", "../out.zip: the archive comment set\n"},
  };
  for (const auto& step : steps) {
    const test::ProcessResult run = RunShell(step.command, "src");
    EXPECT_EQ(run.exitStatus, 0) << step.command << "\n" << run.err;
    EXPECT_EQ(run.out.substr(0, step.said.size()), step.said) << step.command;
  }
  const Bytes edited = test::ReadFileBytes("out.zip");
  EXPECT_EQ(LocalRecord(edited, "keep.txt"), keep) << "an untouched entry is copied raw";
  EXPECT_EQ(RunShell("unzip -tq in.zip", ".").exitStatus, 0);
  for (const auto& [reader, check] : kReaders) {
    if (!test::HaveProgram(reader)) continue;
    const test::ProcessResult run = RunShell(check, ".");
    EXPECT_EQ(run.exitStatus, 0) << reader << " on " << peer.name << "'s archive\n"
                                 << run.out << run.err;
  }
  // Merged with the peer's original: what the edit removed comes back from it, the rest stays.
  const test::ProcessResult merged =
      RunShell(Q() + " merge --duplicates=first merged.zip out.zip in.zip", ".");
  EXPECT_EQ(merged.exitStatus, 0) << merged.err;
  EXPECT_EQ(LocalRecord(test::ReadFileBytes("merged.zip"), "sub/c.bin"),
            LocalRecord(original, "sub/c.bin"));
  for (const auto& [reader, check] : kMergedReaders) {
    if (!test::HaveProgram(reader)) continue;
    const test::ProcessResult run = RunShell(check, ".");
    EXPECT_EQ(run.exitStatus, 0) << reader << " on the merge of " << peer.name << "'s archive\n"
                                 << run.out << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, EditPeerArchive,
    ::testing::Values(
        Peer{"InfoZip", "zip", "zip -qr ../in.zip keep.txt a.txt sub"},
        Peer{"Python", "python3",
             "python3 -c \"import zipfile,os; z=zipfile.ZipFile('../in.zip','w',"
             "zipfile.ZIP_DEFLATED); [z.write(p) for p in ['keep.txt','a.txt','sub','sub/b.txt',"
             "'sub/c.bin']]; z.close()\""},
        Peer{"Bsdtar", "bsdtar", "bsdtar --format zip -cf ../in.zip keep.txt a.txt sub"},
        Peer{"SevenZip", "7z", "7z a -tzip ../in.zip keep.txt a.txt sub >/dev/null"},
        Peer{"Jar", "jar", "jar cf ../in.zip keep.txt a.txt sub"}),
    [](const auto& info) { return std::string(info.param.name); });

// What each command says and its exit status, and what the archive holds after it.
struct SayCase {
  const char* command;  // run in a folder holding t.zip (a.txt, b.txt, dir/, dir/c.txt, dir/d.txt)
  int exitStatus;
  const char* said;          // the start of standard output
  const char* listed;        // the names after it, each followed by a space
  const char* errorMention;  // a part of standard error ("" for none)
};

class EditMessages : public ::testing::TestWithParam<SayCase> {
 protected:
  test::ScratchDir dir;
};

TEST_P(EditMessages, SayWhatTheyDid) {
  const SayCase& c = GetParam();
  fs::create_directories("dir");
  test::WriteFileText("a.txt", "a");
  test::WriteFileText("b.txt", "b");
  test::WriteFileText("dir/c.txt", "c");
  test::WriteFileText("dir/d.txt", "d");
  ASSERT_EQ(RunShell(Q() + " create -q t.zip a.txt b.txt dir", ".").exitStatus, 0);
  ASSERT_EQ(RunShell(Q() + " create -q other.zip a.txt", ".").exitStatus, 0);
  const Bytes before = test::ReadFileBytes("t.zip");
  // Each word "Q" runs quorvex.
  std::string command = c.command;
  for (size_t at = 0; (at = command.find("Q ", at)) != std::string::npos;) {
    if (at == 0 || command[at - 1] == ' ') {
      command.replace(at, 1, Q());
      at += Q().size();
    } else {
      ++at;
    }
  }
  const test::ProcessResult run = RunShell(command, ".");
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
  EXPECT_EQ(run.out.substr(0, std::string(c.said).size()), c.said);
  EXPECT_NE(run.err.find(c.errorMention), std::string::npos) << run.err;
  if (c.exitStatus != 0 && c.exitStatus != 1) {
    EXPECT_EQ(test::ReadFileBytes("t.zip"), before);
  }
  const std::string names = RunShell(
                                "python3 -c \"import zipfile; print(''.join(n + ' ' for n in "
                                "zipfile.ZipFile('t.zip').namelist()), end='')\"",
                                ".")
                                .out;
  EXPECT_EQ(names, c.listed);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EditMessages,
    ::testing::Values(
        SayCase{"Q delete t.zip b.txt", 0, "t.zip: 1 deleted, 4 entries left\n",
                "a.txt dir/ dir/c.txt dir/d.txt ", ""},
        SayCase{"Q delete t.zip dir", 0, "t.zip: 3 deleted, 2 entries left\n", "a.txt b.txt ", ""},
        SayCase{"Q delete t.zip '*.txt' nothing", 1, "t.zip: 4 deleted, 1 entry left\n", "dir/ ",
                "nothing: no entry matches"},
        SayCase{"Q delete t.zip '*'", 0, "t.zip: 5 deleted, 0 entries left\n", "", ""},
        SayCase{"Q delete t.zip none", 1, "", "a.txt b.txt dir/ dir/c.txt dir/d.txt ",
                "none: no entry matches"},
        SayCase{"Q rename t.zip dir folder", 0, "t.zip: 3 entries renamed\n",
                "a.txt b.txt folder/ folder/c.txt folder/d.txt ", ""},
        SayCase{"Q rename t.zip dir/ top", 0, "t.zip: 3 entries renamed\n",
                "a.txt b.txt top/ top/c.txt top/d.txt ", ""},
        SayCase{"Q rename t.zip a.txt b.txt", 1, "", "a.txt b.txt dir/ dir/c.txt dir/d.txt ",
                "already"},
        SayCase{"Q rename t.zip x.txt y.txt", 1, "", "a.txt b.txt dir/ dir/c.txt dir/d.txt ",
                "no entry is named"},
        SayCase{"printf 'from stdin\\n' | Q comment t.zip && unzip -z t.zip | tail -1 >&2", 0,
                "t.zip: the archive comment set\n", "a.txt b.txt dir/ dir/c.txt dir/d.txt ",
                "from stdin"},
        SayCase{
            "Q comment --entry a.txt t.zip 'about a' && unzip -v t.zip | grep -A1 '^ .*a.txt' >&2",
            0, "t.zip: the comment of a.txt set\n", "a.txt b.txt dir/ dir/c.txt dir/d.txt ", ""},
        SayCase{"Q comment --entry zz t.zip x", 1, "", "a.txt b.txt dir/ dir/c.txt dir/d.txt ",
                "no entry is named"},
        SayCase{"Q merge t.zip other.zip", 1, "", "a.txt b.txt dir/ dir/c.txt dir/d.txt ",
                "\"a.txt\" is in the archive already"},
        SayCase{"Q merge --duplicates=first t.zip other.zip", 0,
                "t.zip: 0 added, 0 replaced, 1 skipped from 1 archive (5 entries)\n",
                "a.txt b.txt dir/ dir/c.txt dir/d.txt ", ""},
        SayCase{"Q merge --duplicates=wrong t.zip other.zip", 2, "",
                "a.txt b.txt dir/ dir/c.txt dir/d.txt ", "first, last or fail"},
        SayCase{"Q merge new.zip t.zip other.zip --duplicates=last && mv new.zip t.zip", 0,
                "new.zip: 5 added, 1 replaced, 0 skipped from 2 archives (5 entries)\n",
                "a.txt b.txt dir/ dir/c.txt dir/d.txt ", ""},
        SayCase{"Q add t.zip missing.txt", 1, "t.zip: nothing to add\n",
                "a.txt b.txt dir/ dir/c.txt dir/d.txt ", "missing.txt: not found"},
        SayCase{"Q delete missing.zip a", 3, "", "a.txt b.txt dir/ dir/c.txt dir/d.txt ",
                "no such archive"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(EditAdd, UpdateFreshenAndMove) {
  test::ScratchDir dir;
  test::WriteFileText("old.txt", "old");
  test::WriteFileText("changed.txt", "before");
  ASSERT_EQ(RunShell(Q() + " create -q t.zip old.txt changed.txt", ".").exitStatus, 0);
  // changed.txt is rewritten well after the archive recorded it; old.txt keeps its time.
  test::WriteFileText("changed.txt", "after");
  ASSERT_EQ(RunShell("touch -d '+1 hour' changed.txt", ".").exitStatus, 0);
  test::WriteFileText("fresh.txt", "fresh");
  test::ProcessResult run = RunShell(Q() + " add -f t.zip old.txt changed.txt fresh.txt", ".");
  EXPECT_EQ(run.out, "t.zip: 0 added, 1 replaced\n") << run.err;
  run = RunShell(Q() + " add -u t.zip old.txt changed.txt fresh.txt", ".");
  EXPECT_EQ(run.out, "t.zip: 1 added, 0 replaced\n") << run.err;
  run = RunShell(Q() + " add -u t.zip old.txt changed.txt fresh.txt", ".");
  EXPECT_EQ(run.out, "t.zip: nothing to add\n") << run.err;
  EXPECT_EQ(RunShell("unzip -p t.zip changed.txt", ".").out, "after");

  fs::create_directories("moving/deep");
  test::WriteFileText("moving/deep/m.txt", "m");
  run = RunShell(Q() + " add --move t.zip moving", ".");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "t.zip: 3 added, 0 replaced\n");
  EXPECT_FALSE(fs::exists("moving")) << "the sources go once the archive is in place";
  EXPECT_EQ(RunShell("unzip -p t.zip moving/deep/m.txt", ".").out, "m");
  // A new archive, from the same command.
  run = RunShell(Q() + " add new.zip old.txt", ".");
  EXPECT_EQ(run.out, "new.zip: 1 added, 0 replaced\n") << run.err;
}

// A disk that fills (a file size limit: writes past it fail) during each command, and a kill
// during a long one: the old archive stays byte for byte.
TEST(EditFailures, AFullDiskOrAKillLeavesTheOldArchive) {
  test::ScratchDir dir;
  test::WriteFileBytes("big.bin", test::RandomBytes(3 * 1024 * 1024, 9));
  test::WriteFileText("small.txt", "small");
  ASSERT_EQ(RunShell(Q() + " create -q -l 0 t.zip big.bin small.txt", ".").exitStatus, 0);
  ASSERT_EQ(RunShell(Q() + " create -q other.zip small.txt", ".").exitStatus, 0);
  const Bytes before = test::ReadFileBytes("t.zip");
  for (const std::string command :
       {"add t.zip small.txt", "delete t.zip small.txt", "rename t.zip small.txt s.txt",
        "comment t.zip text", "merge --duplicates=last t.zip other.zip"}) {
    // The limit is in blocks of at least 512 bytes: the new archive cannot be written whole.
    const test::ProcessResult run =
        RunShell("trap '' XFSZ; ulimit -f 2048; " + Q() + " " + command, ".");
    EXPECT_EQ(run.exitStatus, 3) << command << "\n" << run.err;
    EXPECT_EQ(test::ReadFileBytes("t.zip"), before) << command;
  }
  // A kill in the middle of compressing a large source.
  Bytes text;
  for (uint64_t i = 0; text.size() < 48 * 1024 * 1024; ++i) {
    const std::string line = "line " + std::to_string(i * 7919 % 100003) + " of a long text\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  test::WriteFileBytes("large.txt", text);
  const test::ProcessResult run = RunShell(
      Q() + " add -j 1 t.zip large.txt & sleep 0.3; kill -9 $! 2>/dev/null && echo killed; wait",
      ".");
  if (run.out != "killed\n") GTEST_SKIP() << "the add ended before the kill came";
  EXPECT_EQ(test::ReadFileBytes("t.zip"), before) << "a killed add leaves the archive as it was";
  // Terminated, it also removes its unfinished archive and says so by its status.
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    if (entry.path().filename().string().starts_with(".t.zip")) fs::remove(entry.path());
  }
  const auto listing = [] {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> files = listing();
  const test::ProcessResult terminated = RunShell(
      Q() + " add -j 1 t.zip large.txt & sleep 0.3; kill -TERM $! 2>/dev/null; wait $!; echo $?",
      ".");
  if (terminated.out == "0\n") GTEST_SKIP() << "the add ended before the signal came";
  EXPECT_EQ(terminated.out, "130\n");
  EXPECT_EQ(test::ReadFileBytes("t.zip"), before);
  EXPECT_EQ(listing(), files) << "nothing is left beside the archive";
}

}  // namespace
}  // namespace quorvex
