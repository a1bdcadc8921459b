// One tree archived by each maker installed here (Info-ZIP zip with and without its extra fields,
// bsdtar, 7z, quorvex create) and extracted by quorvex, through the command and through
// Reader::ExtractAll, comes back as it was, checked with lstat: permission bits (less the umask),
// setuid dropped, folder times, links inside the folder as links (a dangling one too), links that
// are absolute or lead out not made and their entries failed, and owners when run as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvex/reader.h"
#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::RunShell;
using test::ScratchDir;

// Prefix for the commands run through the shell. DOS times carry no zone, so making and extracting
// must agree on one for a time to come back unchanged.
const std::string kEnvironment = "env TZ=UTC LC_ALL=C.UTF-8 ";
// 2001-02-03 04:05:06 UTC, an even second as DOS times hold.
constexpr time_t kFolderTime = 981173106;
constexpr uid_t kOwner = 1234;
constexpr gid_t kGroup = 5678;

struct Maker {
  const char* name;
  const char* program;  // on PATH; empty for quorvex itself
  const char* package;
  const char* command;  // run in the scratch folder; makes made.zip from tree/
  // Where false, the archive is not expected to carry user and group ids, and the owner check is
  // skipped even for root.
  bool recordsOwners;
};

// --symlinks, -y and -snl make their programs store links as links, which the test insists on
// before it extracts; -X leaves out zip's extra fields, owners among them.
constexpr Maker kMakers[] = {
    {"quorvex", "", "", "create -q --symlinks made.zip tree", true},
    {"zip", "zip", "zip", "zip -qry made.zip tree", true},
    {"zipPlain", "zip", "zip", "zip -qry -X made.zip tree", false},
    {"bsdtar", "bsdtar", "libarchive-tools", "bsdtar --format zip -cf made.zip tree", true},
    {"sevenZip", "7z", "7zip", "7z a -tzip -snl -bd -bso0 made.zip tree", false},
};

enum class Extractor { kCommand, kLibrary };

// Describes the link itself, not its target, so a dangling link is found; a path that does not
// exist gives nullopt, which is how the test sees that a refused link was not made.
std::optional<struct stat> Lstat(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

std::string LinkTarget(const fs::path& path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

// POSIX offers no plain read of the mask, so it is set to 0 and put back at once. The mask belongs
// to the whole process: a file made by another thread in between would go unmasked.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// tree/ with every kind of entry the table checks.
void MakeTree(const fs::path& root) {
  const fs::path tree = root / "tree";
  fs::create_directories(tree / "private");
  fs::create_directories(tree / "public");
  const struct {
    const char* path;
    mode_t mode;
  } files[] = {{"run.sh", 0755}, {"key", 0600},        {"plain", 0644},
               {"suid", 04755},  {"private/in", 0644}, {"public/in", 0644}};
  for (const auto& file : files) {
    test::WriteFileText(tree / file.path, std::string(file.path) + "\n");
    // Set after the file is written, because the mode at creation is cut by the umask and these
    // bits have to be exact.
    ASSERT_EQ(::chmod((tree / file.path).c_str(), file.mode), 0) << file.path;
  }
  fs::create_symlink("plain", tree / "inside");
  fs::create_symlink("../plain", tree / "public/back");
  fs::create_symlink("missing", tree / "dangling");
  // Extracted as out/tree/up, the two steps up lead past out to the scratch folder, so this link
  // leaves the extraction folder; public/back, with one step, stays in tree.
  fs::create_symlink("../../outside", tree / "up");
  fs::create_symlink("/etc/passwd", tree / "absolute");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((tree / "plain").c_str(), kOwner, kGroup), 0);
  }
  ASSERT_EQ(::chmod((tree / "private").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((tree / "public").c_str(), 0755), 0);
  // Set last, since creating the files inside would move a folder's modification time. The two
  // values are access and modification.
  const struct timespec times[2] = {{kFolderTime, 0}, {kFolderTime, 0}};
  for (const char* folder : {"private", "public"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree / folder).c_str(), times, 0), 0) << folder;
  }
}

class ExtractionRoundTrip : public testing::TestWithParam<std::tuple<Maker, Extractor>> {};

TEST_P(ExtractionRoundTrip, TreeComesBackAsItWas) {
  const auto& [maker, extractor] = GetParam();
  if (*maker.program != '\0' && !test::HaveProgram(maker.program)) {
    GTEST_SKIP() << "'" << maker.program << "' is not installed (Debian package " << maker.package
                 << ")";
  }
  ScratchDir scratch;
  MakeTree(scratch.path());
  const std::string make = *maker.program == '\0'
                               ? kEnvironment + test::QuorvexCommand() + " " + maker.command
                               : kEnvironment + maker.command;
  const test::ProcessResult made = RunShell(make, scratch.path());
  ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;

  // Every maker stores the links as links.
  Reader probe;
  ASSERT_TRUE(probe.Open(scratch.path() / "made.zip"));
  // Stays false both when the entry is missing and when the maker followed the link; either would
  // make the link checks below meaningless.
  bool storesLinks = false;
  for (uint64_t i = 0; i < probe.EntryCount(); ++i) {
    Entry entry;
    ASSERT_TRUE(probe.GetEntry(i, entry));
    if (entry.name == "tree/inside") storesLinks = S_ISLNK(entry.unixMode);
  }
  ASSERT_TRUE(storesLinks) << maker.name << " stored tree/inside as what it points to";

  const fs::path out = scratch.path() / "out";
  // The mask the expected modes are cut by: 022 as the command's shell sets it, or this process's
  // own mask for the library.
  mode_t umask = 022;
  std::string failures;
  if (extractor == Extractor::kCommand) {
    const test::ProcessResult run =
        RunShell("umask 022 && " + kEnvironment + test::QuorvexCommand() +
                     " extract -q --same-owner made.zip -d out",
                 scratch.path());
    // The two unsafe links make the command exit with 1, yet the rest of the tree must have been
    // extracted, as the checks below require.
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    failures = run.err;
  } else {
    umask = CurrentUmask();
    Options options;
    options.baseDirectory = scratch.path();
    options.sameOwner = true;
    Reader reader;
    ASSERT_TRUE(reader.Open("made.zip", options));
    const Status status = reader.ExtractAll("out");
    EXPECT_FALSE(status) << "the unsafe links fail";
    failures = status.message();
  }

  const struct {
    const char* path;
    mode_t mode;
  } modes[] = {{"run.sh", 0755},  {"key", 0600},    {"plain", 0644},     {"suid", 0755},
               {"private", 0700}, {"public", 0755}, {"private/in", 0644}};
  for (const auto& c : modes) {
    const std::optional<struct stat> info = Lstat(out / "tree" / c.path);
    ASSERT_TRUE(info) << c.path;
    // Under a mask of 022, 0755 and 0644 stay whole; under 077, 0644 becomes 0600. The 07777 keeps
    // the setuid bit in the comparison, so a suid file that came back as 04755 would fail.
    EXPECT_EQ(info->st_mode & 07777, c.mode & ~umask) << c.path;
  }
  for (const char* folder : {"private", "public"}) {
    // Holds only if extraction sets a folder's time after writing the files in it. Both folders
    // passed the ASSERT in the loop above, so there is a value to read.
    EXPECT_EQ(Lstat(out / "tree" / folder)->st_mtime, kFolderTime) << folder;
  }
  // Giving a file to another user takes root, and MakeTree changed the owner of plain under the
  // same condition.
  if (::geteuid() == 0 && maker.recordsOwners) {
    EXPECT_EQ(Lstat(out / "tree/plain")->st_uid, kOwner);
    EXPECT_EQ(Lstat(out / "tree/plain")->st_gid, kGroup);
  }
  const struct {
    const char* path;
    const char* target;
  } links[] = {{"inside", "plain"}, {"public/back", "../plain"}, {"dangling", "missing"}};
  for (const auto& link : links) {
    const std::optional<struct stat> info = Lstat(out / "tree" / link.path);
    ASSERT_TRUE(info) << link.path;
    EXPECT_TRUE(S_ISLNK(info->st_mode)) << link.path;
    EXPECT_EQ(LinkTarget(out / "tree" / link.path), link.target) << link.path;
  }
  EXPECT_EQ(test::ReadFileBytes(out / "tree/inside"), test::ReadFileBytes(out / "tree/plain"));
  // Both unsafe links fail by name (the library reports the first), and neither is made.
  EXPECT_FALSE(Lstat(out / "tree/up"));
  EXPECT_FALSE(Lstat(out / "tree/absolute"));
  const bool outNamed = failures.find("leads out of the extraction folder") != std::string::npos;
  const bool absoluteNamed = failures.find("\"/etc/passwd\" is absolute") != std::string::npos;
  // The command prints both failures, while the library's one Status carries a single message, and
  // which link that names depends on the order of the maker's entries.
  if (extractor == Extractor::kCommand) {
    EXPECT_TRUE(outNamed && absoluteNamed) << failures;
  } else {
    EXPECT_TRUE(outNamed || absoluteNamed) << failures;
  }
}

INSTANTIATE_TEST_SUITE_P(Makers, ExtractionRoundTrip,
                         testing::Combine(testing::ValuesIn(kMakers),
                                          testing::Values(Extractor::kCommand,
                                                          Extractor::kLibrary)),
                         [](const auto& info) {
                           // Gives names such as zipPlainLibrary; GoogleTest needs them unique and
                           // made of letters, digits and underscores.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Extractor::kCommand ? "Command"
                                                                                  : "Library");
                         });

// With --same-permissions the bits are as recorded whatever the umask, and setuid comes back only
// for root; --allow-unsafe-links makes the links the default refuses.
TEST(ExtractionChoices, SamePermissionsAndUnsafeLinksWhenAsked) {
  if (!test::HaveProgram("zip")) GTEST_SKIP() << "'zip' is not installed (Debian package zip)";
  ScratchDir scratch;
  MakeTree(scratch.path());
  ASSERT_EQ(RunShell(kEnvironment + "zip -qry made.zip tree", scratch.path()).exitStatus, 0);
  // A mask of 077 would turn 0644 into 0600 and 0755 into 0700, so the modes expected below show
  // that it was not applied.
  const test::ProcessResult run =
      RunShell("umask 077 && " + kEnvironment + test::QuorvexCommand() +
                   " extract -q --same-permissions --allow-unsafe-links made.zip -d out",
               scratch.path());
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const fs::path tree = scratch.path() / "out/tree";
  EXPECT_EQ(Lstat(tree / "plain")->st_mode & 07777, 0644u);
  EXPECT_EQ(Lstat(tree / "public")->st_mode & 07777, 0755u);
  EXPECT_EQ(Lstat(tree / "suid")->st_mode & 07777, ::geteuid() == 0 ? 04755u : 0755u);
  EXPECT_EQ(LinkTarget(tree / "up"), "../../outside");
  EXPECT_EQ(LinkTarget(tree / "absolute"), "/etc/passwd");
}

}  // namespace
}  // namespace quorvex
