// An archive made by `quorvex create` gives back an executable file, a 0600 file and a 0755 folder
// with their modes, through quorvex and through each peer tool installed here; zipinfo shows them
// as Unix modes. Each peer's listing shows the modes (setuid and 0700 folders too), the links
// (inside, escaping and dangling ones) and the archive's comment as stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/e2e_unzip_support.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;

struct ModeCase {
  // Relative to the scratch folder and, after extraction, to out/ as well: the archive is made
  // from tree, so the same path finds both the source and its copy.
  const char* path;
  mode_t mode;
};
constexpr ModeCase kModes[] = {{"tree/run.sh", 0755}, {"tree/key", 0600}, {"tree/folder", 0755}};

// Reads the mode through stat, which follows links, and masks off the file type: 0100755 & 07777
// gives 0755, while setuid, setgid and sticky bits stay. If stat fails, the expectation is
// recorded without stopping the test and the zeroed struct gives 0, which equals none of the modes
// in kModes.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Each test gets its own scratch folder with the tree, modes.zip made from it and an empty out/.
// The assertions in SetUp are fatal, so a test body runs only when the archive was made.
class CreateModes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "tree/folder");
    WriteFileText(dir / "tree/run.sh", "#!/bin/sh\necho run\n");
    WriteFileText(dir / "tree/key", "secret\n");
    WriteFileText(dir / "tree/folder/inside.txt", "inside\n");
    // The modes are set by chmod because the umask trims the modes files and folders are created
    // with, but not those given to chmod. This must come before the archive is made, which records
    // what it finds.
    for (const ModeCase& c : kModes)
      ASSERT_EQ(::chmod((dir / c.path).c_str(), c.mode), 0) << c.path;
    const ProcessResult created = RunShell(QuorvexCommand("create -q modes.zip tree"), dir.path());
    ASSERT_EQ(created.exitStatus, 0) << created.err;
    // Extraction happens here, apart from the sources, so a file found under out/ came from the
    // archive and not from the original tree.
    fs::create_directory(dir / "out");
  }

  ScratchDir dir;
};

struct Peer {
  const char* program;  // on PATH, or empty for quorvex itself
  const char* package;
  // For quorvex this holds only the arguments, handed to QuorvexCommand. For a peer it is a whole
  // command placed between single quotes for sh -c, so it must not contain a single quote itself.
  const char* command;  // run in out/, the archive at ../modes.zip
};

class CreateModesThrough : public CreateModes, public ::testing::WithParamInterface<Peer> {};

TEST_P(CreateModesThrough, ExtractionRestoresTheModes) {
  const Peer& peer = GetParam();
  if (*peer.program != '\0' && !HaveProgram(peer.program)) {
    GTEST_SKIP() << "'" << peer.program << "' is not installed (Debian package " << peer.package
                 << ")";
  }
  const std::string command = *peer.program == '\0'
                                  ? QuorvexCommand(peer.command)
                                  : kToolEnvironment + "sh -c '" + peer.command + "'";
  // The umask is set in the shell that starts the tool, so the tool inherits it. It clears no bit
  // of the modes in kModes (0755 & ~022 is still 0755), even in a tool that applies it to stored
  // modes; a 0775 row would come back as 0755 from such a tool. A plain file created as 0666 would
  // end as 0644, which matches neither file's row.
  const ProcessResult extracted = RunShell("umask 022 && " + command, dir / "out");
  ASSERT_EQ(extracted.exitStatus, 0) << extracted.out << extracted.err;
  for (const ModeCase& c : kModes) {
    EXPECT_EQ(ModeOf(dir / "out" / c.path), c.mode) << c.path;
  }
  EXPECT_EQ(ReadFileBytes(dir / "out/tree/folder/inside.txt"),
            ReadFileBytes(dir / "tree/folder/inside.txt"));
}

INSTANTIATE_TEST_SUITE_P(Peers, CreateModesThrough,
                         ::testing::Values(Peer{"", "", "extract -q ../modes.zip"},
                                           Peer{"unzip", "unzip", "unzip -q ../modes.zip"},
                                           Peer{"bsdtar", "libarchive-tools",
                                                "bsdtar -xf ../modes.zip"},
                                           Peer{"7z", "7zip", "7z x -bd ../modes.zip"}),
                         [](const auto& info) {
                           // A parameter's test name may not be empty, so the row with the empty
                           // program needs a name of its own.
                           return *info.param.program == '\0' ? std::string("quorvex")
                                                              : std::string(info.param.program);
                         });

// Python's zipfile extracts without modes; what it reads of each entry is checked instead.
TEST_F(CreateModes, PythonAndZipinfoReadUnixModes) {
  // A missing python3 only leaves out this block. The skip for zipinfo comes after it, because
  // GTEST_SKIP returns from the test.
  if (HaveProgram("python3")) {
    const ProcessResult read =
        RunShell(kToolEnvironment +
                     "python3 -c 'import zipfile\n"
                     "for i in zipfile.ZipFile(\"modes.zip\").infolist(): "
                     "print(i.filename, i.create_system, oct(i.external_attr >> 16))'",
                 dir.path());
    ASSERT_EQ(read.exitStatus, 0) << read.err;
    // The 3 is the ZIP host number for Unix. The mode word sits in the upper 16 bits of the
    // external attributes, so the shift by 16 leaves file type and permissions together: 0100000
    // for a regular file plus 0755.
    EXPECT_NE(read.out.find("tree/run.sh 3 0o100755\n"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("tree/key 3 0o100600\n"), std::string::npos) << read.out;
    // A folder's name ends in a slash, and its type is 040000, so 0755 shows as 0o40755.
    EXPECT_NE(read.out.find("tree/folder/ 3 0o40755\n"), std::string::npos) << read.out;
  }
  if (!HaveProgram("zipinfo")) GTEST_SKIP() << "'zipinfo' is not installed (Debian package unzip)";
  const ProcessResult listed = RunShell(kToolEnvironment + "zipinfo modes.zip", dir.path());
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  for (const char* line : {"-rwxr-xr-x  2.3 unx", "-rw-------  2.3 unx", "drwxr-xr-x  2.3 unx"}) {
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << " in\n" << listed.out;
  }
}

// What each peer shows of an archive `quorvex create` made from files, folders and links of
// every kind: one line of the peer's listing per row, and the archive's comment.
struct ListedRow {
  const char* zipinfo;   // zipinfo's mode column, then the name
  const char* bsdtar;    // bsdtar -tv's mode and name (with the link target)
  const char* sevenZip;  // 7z l -slt's attributes line
  const char* python;    // zipfile's name and mode word
};
// In a link's row the zipinfo cell goes on to the entry's size, which is the length of the target
// it stores: 5 for plain, 10 for ../outside, 7 for nowhere. The python cell of a link ends with
// the stored bytes, read when the mode word shifted by 12 is 0o12, as 0o120777 is.
constexpr ListedRow kRows[] = {
    {"-rwxr-xr-x  2.3 unx", "-rwxr-xr-x", "Attributes =  -rwxr-xr-x", "t/run.sh 0o100755"},
    {"-rw-------  2.3 unx", "-rw-------", "Attributes =  -rw-------", "t/key 0o100600"},
    {"-rw-r--r--  2.3 unx", "-rw-r--r--", "Attributes =  -rw-r--r--", "t/plain 0o100644"},
    {"-rwsr-xr-x  2.3 unx", "-rwsr-xr-x", "Attributes =  -rwsr-xr-x", "t/suid 0o104755"},
    {"drwx------  2.3 unx", "drwx------", "Attributes = D drwx------", "t/priv/ 0o40700"},
    {"drwxr-xr-x  2.3 unx", "drwxr-xr-x", "Attributes = D drwxr-xr-x", "t/pub/ 0o40755"},
    {"lrwxrwxrwx  2.3 unx        5", "t/inner -> plain", "Attributes =  lrwxrwxrwx",
     "t/inner 0o120777 b'plain'"},
    {"lrwxrwxrwx  2.3 unx       10", "t/escape -> ../outside", "Attributes =  lrwxrwxrwx",
     "t/escape 0o120777 b'../outside'"},
    {"lrwxrwxrwx  2.3 unx        7", "t/dangling -> nowhere", "Attributes =  lrwxrwxrwx",
     "t/dangling 0o120777 b'nowhere'"},
};

struct Lister {
  const char* program;
  const char* package;
  const char* command;  // run beside the archive r.zip
  // A pointer to the member of ListedRow that holds this tool's expected text, so one test body
  // serves every listing.
  const char* ListedRow::*column;
  const char* comment;  // how the listing shows the archive's comment ("" : not shown)
};

class CreateRecordsListedBy : public ::testing::TestWithParam<Lister> {};

TEST_P(CreateRecordsListedBy, ModesLinksAndComment) {
  const Lister& lister = GetParam();
  if (!HaveProgram(lister.program)) {
    GTEST_SKIP() << "'" << lister.program << "' is not installed (Debian package " << lister.package
                 << ")";
  }
  ScratchDir dir;
  fs::create_directories(dir / "t/priv");
  fs::create_directories(dir / "t/pub");
  const struct {
    const char* path;
    mode_t mode;
  } files[] = {{"t/run.sh", 0755}, {"t/key", 0600}, {"t/plain", 0644}, {"t/suid", 04755}};
  for (const auto& file : files) {
    WriteFileText(dir / file.path, std::string(file.path) + "\n");
    // The mode is set after the content is written, since writing to a file can clear its setuid
    // bit.
    ASSERT_EQ(::chmod((dir / file.path).c_str(), file.mode), 0);
  }
  ASSERT_EQ(::chmod((dir / "t/priv").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir / "t/pub").c_str(), 0755), 0);
  // Targets are stored as text and need not exist: only plain does, beside its link in t/.
  fs::create_symlink("plain", dir / "t/inner");
  fs::create_symlink("../outside", dir / "t/escape");
  fs::create_symlink("nowhere", dir / "t/dangling");
  const ProcessResult created =
      RunShell(QuorvexCommand("create -q --comment 'made by quorvex' r.zip t"), dir.path());
  ASSERT_EQ(created.exitStatus, 0) << created.err;
  if (HaveProgram("unzip")) {
    EXPECT_EQ(RunShell(kToolEnvironment + "unzip -tq r.zip", dir.path()).exitStatus, 0);
  }

  const ProcessResult listed = RunShell(kToolEnvironment + lister.command, dir.path());
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  for (const ListedRow& row : kRows) {
    // Picks this tool's cell from the row: for bsdtar, row.*column is row.bsdtar. Each cell is
    // searched for in the whole listing, so the order of entries does not matter.
    const char* expected = row.*lister.column;
    EXPECT_NE(listed.out.find(expected), std::string::npos) << expected << " in\n" << listed.out;
  }
  // An empty string would be found in every listing, so a tool that shows no comment is left out
  // of this check.
  if (*lister.comment != '\0') {
    EXPECT_NE(listed.out.find(lister.comment), std::string::npos) << listed.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, CreateRecordsListedBy,
    ::testing::Values(
        Lister{"zipinfo", "unzip", "zipinfo -z r.zip", &ListedRow::zipinfo, "made by quorvex"},
        Lister{"bsdtar", "libarchive-tools", "bsdtar -tvf r.zip", &ListedRow::bsdtar, ""},
        Lister{"7z", "7zip", "7z l -slt r.zip", &ListedRow::sevenZip, "Comment = made by quorvex"},
        Lister{"python3", "python3",
               "python3 -c 'import zipfile\n"
               "z = zipfile.ZipFile(\"r.zip\")\n"
               "print(z.comment)\n"
               "for i in z.infolist():\n"
               "  m = i.external_attr >> 16\n"
               "  print(i.filename, oct(m), z.read(i) if m >> 12 == 0o12 else \"\")'",
               &ListedRow::python, "b'made by quorvex'"}),
    [](const auto& info) {
      // Making one side a std::string compares the text; two const char pointers would compare
      // addresses.
      return std::string(info.param.program == std::string("7z") ? "SevenZip" : info.param.program);
    });

}  // namespace
}  // namespace quorvex
