// An archive made by `quorvex create` gives back an executable file, a 0600 file and a 0755 folder
// with their modes, through quorvex and through each peer tool installed here; zipinfo shows them
// as Unix modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/e2e_unzip_support.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;

struct ModeCase {
  const char* path;
  mode_t mode;
};
constexpr ModeCase kModes[] = {{"tree/run.sh", 0755}, {"tree/key", 0600}, {"tree/folder", 0755}};

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class CreateModes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "tree/folder");
    WriteFileText(dir / "tree/run.sh", "#!/bin/sh\necho run\n");
    WriteFileText(dir / "tree/key", "secret\n");
    WriteFileText(dir / "tree/folder/inside.txt", "inside\n");
    for (const ModeCase& c : kModes)
      ASSERT_EQ(::chmod((dir / c.path).c_str(), c.mode), 0) << c.path;
    const ProcessResult created = RunShell(QuorvexCommand("create -q modes.zip tree"), dir.path());
    ASSERT_EQ(created.exitStatus, 0) << created.err;
    fs::create_directory(dir / "out");
  }

  ScratchDir dir;
};

struct Peer {
  const char* program;  // on PATH, or empty for quorvex itself
  const char* package;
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
                           return *info.param.program == '\0' ? std::string("quorvex")
                                                              : std::string(info.param.program);
                         });

// Python's zipfile extracts without modes; what it reads of each entry is checked instead.
TEST_F(CreateModes, PythonAndZipinfoReadUnixModes) {
  if (HaveProgram("python3")) {
    const ProcessResult read =
        RunShell(kToolEnvironment +
                     "python3 -c 'import zipfile\n"
                     "for i in zipfile.ZipFile(\"modes.zip\").infolist(): "
                     "print(i.filename, i.create_system, oct(i.external_attr >> 16))'",
                 dir.path());
    ASSERT_EQ(read.exitStatus, 0) << read.err;
    EXPECT_NE(read.out.find("tree/run.sh 3 0o100755\n"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("tree/key 3 0o100600\n"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("tree/folder/ 3 0o40755\n"), std::string::npos) << read.out;
  }
  if (!HaveProgram("zipinfo")) GTEST_SKIP() << "'zipinfo' is not installed (Debian package unzip)";
  const ProcessResult listed = RunShell(kToolEnvironment + "zipinfo modes.zip", dir.path());
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  for (const char* line : {"-rwxr-xr-x  2.3 unx", "-rw-------  2.3 unx", "drwxr-xr-x  2.3 unx"}) {
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << " in\n" << listed.out;
  }
}

}  // namespace
}  // namespace quorvex
