// Encrypted archives between quorvex and the peer tools installed here, both ways: 7z (AES-256 and
// ZipCrypto, stored and deflated), bsdtar (AES-256 and ZipCrypto), Info-ZIP zip -P / unzip -P, and
// Python's zipfile (ZipCrypto, which is all it reads). Then what the commands do with passwords:
// where they take them from, a wrong one, and the described unzip, which knows none.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_unzip_support.h"

namespace quorvex {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr const char* kPassword = "pw pass";

// Three files (text that deflates, random bytes that do not, an empty one) and a password file.
class Encrypted : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "src");
    std::string text;
    for (int i = 0; i < 4000; ++i)
      text += "line " + std::to_string(i) + " of the text\n";
    WriteFileText(dir / "src/a.txt", text);
    WriteFileBytes(dir / "src/b.bin", RandomBytes(20000, 5));
    WriteFileText(dir / "src/empty", "");
    WriteFileText(dir / "pw", std::string(kPassword) + "\n");
    fs::create_directories(dir / "out");
  }

  // The three files, as extracted below out/.
  void ExpectSourcesIn(const fs::path& out) const {
    for (const char* name : {"a.txt", "b.bin", "empty"}) {
      ASSERT_TRUE(fs::exists(out / name)) << name;
      EXPECT_EQ(ReadFileBytes(out / name), ReadFileBytes(dir / "src" / name)) << name;
    }
  }

  ProcessResult Quorvex(const std::string& arguments) const {
    return RunShell("setsid " + QuorvexCommand(arguments) + " </dev/null", dir.path());
  }

  ScratchDir dir;
};

struct PeerCase {
  const char* what;
  const char* program;
  const char* package;
  // Run in src/ (writing ../peer.zip from a.txt, b.bin and empty) or in out/ (reading
  // ../ours.zip); the password is "pw pass".
  const char* command;
  const char* quorvexOptions = "";  // how quorvex writes ours.zip for a peer that reads
};

// "7z AES-256 stored" as a test name: 7z_AES_256_stored.
std::string CaseName(const ::testing::TestParamInfo<PeerCase>& info) {
  std::string name = info.param.what;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class FromPeer : public Encrypted, public ::testing::WithParamInterface<PeerCase> {};

// The peer's archive opens with the password: extract and test agree with the sources, and list
// names the scheme.
TEST_P(FromPeer, QuorvexReadsWhatThePeerEncrypted) {
  const PeerCase& c = GetParam();
  if (!HaveProgram(c.program)) {
    GTEST_SKIP() << "'" << c.program << "' is not installed (Debian package " << c.package << ")";
  }
  const ProcessResult made = RunShell(kToolEnvironment + c.command, dir / "src");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const ProcessResult tested = Quorvex("test --password-file pw peer.zip");
  EXPECT_EQ(tested.exitStatus, 0) << tested.out << tested.err;
  const ProcessResult extracted = Quorvex("extract -q --password-file pw peer.zip -d out");
  EXPECT_EQ(extracted.exitStatus, 0) << extracted.err;
  ExpectSourcesIn(dir / "out");
  const ProcessResult listed = Quorvex("list --json peer.zip");
  EXPECT_NE(
      listed.out.find(
          std::string("\"encryption\":\"") +
          (std::string(c.what).find("ZipCrypto") != std::string::npos ? "ZipCrypto" : "AES-256")),
      std::string::npos)
      << listed.out;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, FromPeer,
    ::testing::Values(
        PeerCase{
            "7z AES-256 stored", "7z", "p7zip-full",
            "7z a -tzip -bd -bso0 -ppw\\ pass -mem=AES256 -mx=0 ../peer.zip a.txt b.bin empty"},
        PeerCase{"7z AES-256 deflated", "7z", "p7zip-full",
                 "7z a -tzip -bd -bso0 -ppw\\ pass -mem=AES256 ../peer.zip a.txt b.bin empty"},
        PeerCase{"7z ZipCrypto stored", "7z", "p7zip-full",
                 "7z a -tzip -bd -bso0 -ppw\\ pass -mem=ZipCrypto -mx=0 ../peer.zip a.txt b.bin "
                 "empty"},
        PeerCase{"7z ZipCrypto deflated", "7z", "p7zip-full",
                 "7z a -tzip -bd -bso0 -ppw\\ pass -mem=ZipCrypto ../peer.zip a.txt b.bin empty"},
        PeerCase{"bsdtar AES-256", "bsdtar", "libarchive-tools",
                 "bsdtar --format zip --options zip:encryption=aes256 --passphrase 'pw pass' "
                 "-cf ../peer.zip a.txt b.bin empty"},
        PeerCase{"bsdtar ZipCrypto", "bsdtar", "libarchive-tools",
                 "bsdtar --format zip --options zip:encryption=traditional --passphrase 'pw pass' "
                 "-cf ../peer.zip a.txt b.bin empty"},
        PeerCase{"Info-ZIP zip -P ZipCrypto", "zip", "zip",
                 "zip -q -P 'pw pass' ../peer.zip a.txt b.bin empty"}),
    CaseName);

class ToPeer : public Encrypted, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(ToPeer, ThePeerReadsWhatQuorvexEncrypted) {
  const PeerCase& c = GetParam();
  if (!HaveProgram(c.program)) {
    GTEST_SKIP() << "'" << c.program << "' is not installed (Debian package " << c.package << ")";
  }
  const ProcessResult made =
      RunShell("cd src && setsid " +
                   QuorvexCommand(std::string("create -q --password-file ../pw ") +
                                  c.quorvexOptions + " ../ours.zip a.txt b.bin empty") +
                   " </dev/null",
               dir.path());
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const ProcessResult read = RunShell(kToolEnvironment + c.command, dir / "out");
  ASSERT_EQ(read.exitStatus, 0) << read.out << read.err;
  ExpectSourcesIn(dir / "out");
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ToPeer,
    ::testing::Values(
        PeerCase{"7z AES-256 stored", "7z", "p7zip-full",
                 "7z x -bd -bso0 -y -ppw\\ pass ../ours.zip", "-e -l 0"},
        PeerCase{"7z AES-256 deflated", "7z", "p7zip-full",
                 "7z x -bd -bso0 -y -ppw\\ pass ../ours.zip", "-e"},
        PeerCase{"7z AES-128 AE-1", "7z", "p7zip-full", "7z x -bd -bso0 -y -ppw\\ pass ../ours.zip",
                 "--encrypt=aes128 --aes-version 1"},
        PeerCase{"7z ZipCrypto stored", "7z", "p7zip-full",
                 "7z x -bd -bso0 -y -ppw\\ pass ../ours.zip", "--encrypt=zipcrypto -l 0"},
        PeerCase{"7z ZipCrypto deflated", "7z", "p7zip-full",
                 "7z x -bd -bso0 -y -ppw\\ pass ../ours.zip", "--encrypt=zipcrypto"},
        PeerCase{"bsdtar AES-256", "bsdtar", "libarchive-tools",
                 "bsdtar -xf ../ours.zip --passphrase 'pw pass'", "-e"},
        PeerCase{"bsdtar ZipCrypto", "bsdtar", "libarchive-tools",
                 "bsdtar -xf ../ours.zip --passphrase 'pw pass'", "--encrypt=zipcrypto"},
        PeerCase{"Info-ZIP unzip -P ZipCrypto", "unzip", "unzip",
                 "unzip -q -P 'pw pass' ../ours.zip", "--encrypt=zipcrypto"},
        PeerCase{"Python zipfile ZipCrypto", "python3", "python3",
                 "python3 -c \"import zipfile; zipfile.ZipFile('../ours.zip').extractall(pwd=b'pw "
                 "pass')\"",
                 "--encrypt=zipcrypto"}),
    CaseName);

// A wrong password fails every encrypted entry by name, creates nothing, and says so; the right
// one from a file descriptor opens them all.
TEST_F(Encrypted, WrongPasswordFailsEachEntryAndCreatesNothing) {
  ASSERT_EQ(Quorvex("create -q -e --password-file pw a.zip src").exitStatus, 0);
  const ProcessResult wrong = Quorvex("extract -P wrong a.zip -d out");
  EXPECT_EQ(wrong.exitStatus, 1);
  EXPECT_NE(wrong.err.find("src/a.txt\"): wrong password"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("can be seen by other users"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.out.find("extracted 1 of 4 entries"), std::string::npos) << wrong.out;  // src/
  EXPECT_FALSE(fs::exists(dir / "out/src/a.txt"));
  const ProcessResult none = Quorvex("test a.zip");
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_NE(none.err.find("no password is given"), std::string::npos) << none.err;
  const ProcessResult right = RunShell(
      "setsid " + QuorvexCommand("extract -q --password-fd 3 a.zip -d out") + " 3<pw </dev/null",
      dir.path());
  EXPECT_EQ(right.exitStatus, 0) << right.err;
  ExpectSourcesIn(dir / "out/src");
}

TEST_F(Encrypted, WithoutATerminalOrAPasswordSourceCreateRefuses) {
  const ProcessResult refused = Quorvex("create -e a.zip src");
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_NE(refused.err.find("no terminal"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir / "a.zip"));
  WriteFileText(dir / "blank", "\n");
  EXPECT_EQ(Quorvex("create -e --password-file blank a.zip src").exitStatus, 2);
  EXPECT_EQ(Quorvex("create --password-file pw a.zip src").exitStatus, 2);  // no --encrypt
  EXPECT_FALSE(fs::exists(dir / "a.zip"));
}

// On a terminal, create asks twice and shows nothing of what is typed; extract asks once. A
// Python driver plays the terminal (a pseudo-terminal), answering each prompt as it appears.
TEST_F(Encrypted, PromptsOnTheTerminalWithoutEcho) {
  QUORVEX_REQUIRE_TOOL("python3", "python3");
  WriteFileText(dir / "drive.py", R"(import os, pty, sys
answers = sys.argv[1].split(",")
pid, fd = pty.fork()
if pid == 0:
    os.execv("/bin/sh", ["sh", "-c", sys.argv[2]])
seen = b""
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    while answers and seen.count(b"assword") > len(sys.argv[1].split(",")) - len(answers):
        os.write(fd, answers.pop(0).encode() + b"\n")
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(status))
)");
  const auto drive = [&](const std::string& answers, const std::string& arguments) {
    return RunShell("python3 drive.py '" + answers + "' \"" + QuorvexCommand(arguments) + "\"",
                    dir.path());
  };
  const ProcessResult created = drive("typed secret,typed secret", "create -q -e t.zip src");
  EXPECT_EQ(created.exitStatus, 0) << created.out << created.err;
  EXPECT_NE(created.out.find("Password again: "), std::string::npos) << created.out;
  EXPECT_EQ(created.out.find("typed secret"), std::string::npos) << created.out;
  const ProcessResult extracted = drive("typed secret", "extract -q t.zip -d out");
  EXPECT_EQ(extracted.exitStatus, 0) << extracted.out;
  ExpectSourcesIn(dir / "out/src");
  const ProcessResult differ = drive("one,another", "create -q -e u.zip src");
  EXPECT_EQ(differ.exitStatus, 2);
  EXPECT_NE(differ.out.find("the passwords differ"), std::string::npos) << differ.out;
  EXPECT_FALSE(fs::exists(dir / "u.zip"));

  // test asks once, when the plain entries are done, and the encrypted ones in the middle of the
  // archive are then reported in their place; without a terminal only they fail.
  fs::create_directories(dir / "p1");
  fs::create_directories(dir / "p2");
  WriteFileText(dir / "p1/first.txt", "first");
  WriteFileText(dir / "p2/last.txt", "last");
  ASSERT_EQ(Quorvex("create -q p1.zip p1").exitStatus, 0);
  ASSERT_EQ(Quorvex("create -q p2.zip p2").exitStatus, 0);
  ASSERT_EQ(Quorvex("merge mixed.zip p1.zip t.zip p2.zip").exitStatus, 0);
  const ProcessResult tested = drive("typed secret", "test -v -j 4 mixed.zip");
  EXPECT_EQ(tested.exitStatus, 0) << tested.out;
  const size_t first = tested.out.find("testing: p1/first.txt"),
               middle = tested.out.find("testing: src/b.bin"),
               last = tested.out.find("testing: p2/last.txt");
  EXPECT_TRUE(first < middle && middle < last && last != std::string::npos) << tested.out;
  EXPECT_EQ(tested.out.find("assword"), tested.out.rfind("assword")) << tested.out;
  const ProcessResult untold = Quorvex("test -j 4 mixed.zip");
  EXPECT_EQ(untold.exitStatus, 1);
  EXPECT_NE(untold.err.find("no password is given"), std::string::npos) << untold.err;
  EXPECT_NE(untold.out.find("3 of 8 entries failed"), std::string::npos)
      << untold.out << untold.err;
}

// The described unzip knows only the empty password: an AES entry fails as a wrong password,
// nothing is created.
TEST_F(Encrypted, DescribedUnzipRefusesAnAesEntry) {
  ASSERT_EQ(Quorvex("create -q -e --password-file pw simple1.zip src/a.txt").exitStatus, 0);
  const ProcessResult unzip = Quorvex("unzip");
  EXPECT_EQ(unzip.exitStatus, 1);
  EXPECT_NE(unzip.err.find("RESULT_WRONG_PASSWORD"), std::string::npos) << unzip.err;
  EXPECT_FALSE(fs::exists(dir / "src/a.txt.tmp"));
  EXPECT_EQ(ReadFileBytes(dir / "src/a.txt").size(), fs::file_size(dir / "src/a.txt"));
}

}  // namespace
}  // namespace quorvex
