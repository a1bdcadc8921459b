// The archive commands and the public Reader on names in a code page: chosen per archive (list -v
// names it), or named by --name-encoding / Options::nameEncoding; an encoding the system does not
// know is refused before anything is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorvex/reader.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::RunShell;

std::string Program() {
  return "'" + test::QuorvexProgram().string() + "'";
}

// "отчёт.txt" and "данные.txt" in code page 866, without the UTF-8 flag.
void WriteCyrillicArchive(const fs::path& path) {
  test::TestEntry report, data;
  report.name = "\xAE\xE2\xE7\xF1\xE2.txt";
  report.content = {'r'};
  data.name = "\xA4\xA0\xAD\xAD\xEB\xA5.txt";
  data.content = {'d'};
  test::WriteFileBytes(path, test::BuildArchive({report, data}).bytes);
}

TEST(NameEncodingCommands, ListChoosesThePageAndSaysSo) {
  test::ScratchDir dir;
  WriteCyrillicArchive(dir / "ru.zip");
  const test::ProcessResult listed = RunShell(Program() + " list -v ru.zip", dir.path());
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_NE(listed.out.find("отчёт.txt"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("read as CP866"), std::string::npos) << listed.out;

  const test::ProcessResult named =
      RunShell(Program() + " list --name-encoding=CP437 ru.zip", dir.path());
  EXPECT_EQ(named.out.find("отчёт.txt"), std::string::npos) << named.out;

  const test::ProcessResult unknown =
      RunShell(Program() + " test --name-encoding=no-such-page ru.zip", dir.path());
  EXPECT_EQ(unknown.exitStatus, 3);
  EXPECT_NE(unknown.err.find("no-such-page"), std::string::npos) << unknown.err;

  ASSERT_EQ(RunShell(Program() + " extract -q ru.zip -d out", dir.path()).exitStatus, 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / fs::path(u8"данные.txt")));
}

TEST(NameEncodingReader, OptionsNameThePage) {
  test::ScratchDir dir;
  WriteCyrillicArchive(dir / "ru.zip");
  Reader reader;
  Options options;
  options.nameEncoding = "cp1251";
  ASSERT_TRUE(reader.Open(dir / "ru.zip", options));
  EXPECT_EQ(reader.NameEncoding(), "CP1251");
  Entry entry;
  ASSERT_TRUE(reader.GetEntry(0, entry));
  EXPECT_EQ(entry.name, "®взсв.txt");  // the same bytes read as Windows' Cyrillic page
}

}  // namespace
}  // namespace quorvex
