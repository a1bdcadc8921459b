// `quorvex zip` against the tools people use to read archives: Info-ZIP's unzip and Python's
// zipfile must accept every archive, and the layout must be exactly what the records promise.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

struct Sources {
  const char* what;
  test::Bytes jpg;
  test::Bytes txt;
};

test::Bytes Text(size_t size) {
  static const std::string kLine =
      "The light must be lit at sunset and put out at sunrise; the log must be kept true.\n";
  test::Bytes text;
  while (text.size() < size)
    text.insert(text.end(), kLine.begin(), kLine.end());
  text.resize(size);
  return text;
}

std::vector<Sources> SourceTable() {
  const fs::path examples = fs::path(QUORVEX_SOURCE_DIR) / "examples";
  // Several megabytes of mixed text and noise: the window slides many times and blocks of every
  // kind appear.
  test::Bytes large = Text(3 << 20);
  const test::Bytes noise = test::RandomBytes(1 << 20, 11);
  large.insert(large.begin() + (1 << 20), noise.begin(), noise.end());
  return {
      {"empty", {}, {}},
      {"a few bytes", {'x'}, {'h', 'i', '\n'}},
      {"the examples", test::ReadFileBytes(examples / "simple.jpg"),
       test::ReadFileBytes(examples / "simple.txt")},
      {"several megabytes", test::RandomBytes(2 << 20, 12), large},
  };
}

TEST(ZipWithRealClients, ArchivesAreAcceptedAndLaidOutAsPromised) {
  for (const Sources& sources : SourceTable()) {
    SCOPED_TRACE(sources.what);
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "simple.jpg", sources.jpg);
    test::WriteFileBytes(dir / "simple.txt", sources.txt);
    const test::ProcessResult run =
        test::RunShell("'" + test::QuorvexProgram().string() + "' zip", dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // Two local parts of 59 bytes plus data, two central headers of 67, the end record.
    const test::Bytes archive = test::ReadFileBytes(dir / "simple1.zip");
    const uint32_t c1 = test::Le32(archive, 18);
    const uint32_t c2 = test::Le32(archive, 59 + c1 + 18);
    EXPECT_EQ(archive.size(), 274u + c1 + c2);
    EXPECT_EQ(test::Le32(archive, archive.size() - 22 + 16), 118u + c1 + c2);

    if (test::HaveProgram("unzip")) {
      const test::ProcessResult check = test::RunShell("unzip -t simple1.zip", dir.path());
      EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
      EXPECT_NE(check.out.find("No errors detected"), std::string::npos) << check.out;
    } else {
      ADD_FAILURE() << "Info-ZIP unzip is not installed (Debian package unzip)";
    }
    const test::ProcessResult python = test::RunShell(
        "python3 -c \"import zipfile, sys\n"
        "z = zipfile.ZipFile('simple1.zip')\n"
        "assert z.testzip() is None\n"
        "assert [i.filename for i in z.infolist()] == ['znsimple.jpg', 'znsimple.txt']\n"
        "assert z.read('znsimple.jpg') == open('simple.jpg', 'rb').read()\n"
        "assert z.read('znsimple.txt') == open('simple.txt', 'rb').read()\n"
        "print('ok')\"",
        dir.path());
    EXPECT_EQ(python.out, "ok\n") << python.err;
  }
}

}  // namespace
}  // namespace quorvex
