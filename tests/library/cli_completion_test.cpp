// The bash completion (cli/quorvex.bash-completion) run as bash runs it: the words typed so far
// in COMP_WORDS, what it offers read back from COMPREPLY.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Runs the bash completion function against a real archive and checks the words it offers. Each
// row of the table at the end becomes one test, which builds its own scratch folder, writes a
// small driver script there and passes it the row's words as arguments. The script prints the
// candidates, and the test searches them for the row's two lists.
struct CompletionCase {
  // Used as the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* what;
  // Pasted into a shell command as is, so the shell splits it and strips one level of quotes; a
  // word that should reach the completion with its quotes on needs a second pair around it.
  const char* words;  // after the program's name; the last one is being completed ('' for none)
  // Words offered beyond these do not fail the case.
  std::vector<std::string> offered;
  std::vector<std::string> notOffered;
};

class Completion : public testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, OffersWhatFitsTheWord) {
  if (!test::HaveProgram("bash")) GTEST_SKIP() << "bash is not installed";
  test::ScratchDir scratch;
  fs::create_directories(scratch / "src/sub");
  fs::create_directories(scratch / "folder");
  test::WriteFileText(scratch / "src/a.txt", "a");
  test::WriteFileText(scratch / "src/sub/b.txt", "b");
  test::WriteFileText(scratch / "notes.txt", "n");
  const std::string program = "'" + test::QuorvexProgram().string() + "'";
  // The archive must exist before the completion runs, since some rows expect names from inside
  // it. The space in its name tests that it stays one word.
  ASSERT_EQ(test::RunShell(program + " create -q 'my archive.zip' src", scratch.path()).exitStatus,
            0);
  // compopt works only inside a completion; outside one it has nothing to change.
  test::WriteFileText(scratch / "complete.sh",
                      "source '" QUORVEX_SOURCE_DIR
                      "/cli/quorvex.bash-completion'\n"
                      "compopt() { :; }\n"
                      "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                      "_quorvex\n"
                      "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
  const CompletionCase& c = GetParam();
  // The program is word 0: "extract ''" gives three words, so COMP_CWORD is 2 and the empty last
  // word is completed.
  const test::ProcessResult run =
      test::RunShell("bash complete.sh " + program + " " + c.words, scratch.path());
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::vector<std::string> offered;
  std::istringstream lines(run.out);
  // One candidate per line keeps "my archive.zip" whole. With no candidates printf still prints a
  // newline, leaving one empty string here.
  for (std::string line; std::getline(lines, line);)
    offered.push_back(line);
  for (const std::string& word : c.offered) {
    // The whole candidate must match, so "src" and "src/" are different answers.
    EXPECT_NE(std::find(offered.begin(), offered.end(), word), offered.end())
        << word << " not offered for '" << c.words << "':\n"
        << run.out;
  }
  for (const std::string& word : c.notOffered) {
    EXPECT_EQ(std::find(offered.begin(), offered.end(), word), offered.end())
        << word << " offered for '" << c.words << "':\n"
        << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, Completion,
    testing::Values(
        CompletionCase{"CommandsFirst", "''", {"create", "extract", "list", "test", "--help"}, {}},
        CompletionCase{"ArchivesOnlyAsTheFirstOperand",
                       "extract ''",
                       {"my archive.zip", "src", "folder"},
                       {"notes.txt"}},
        CompletionCase{"ArchivesForList", "list m", {"my archive.zip"}, {}},
        CompletionCase{
            "ArchivesAfterAnOptionValue", "test -q ''", {"my archive.zip"}, {"notes.txt"}},
        CompletionCase{"ArchiveTypedWithQuotes", "extract \"'my archive.zip'\" ''", {"src/"}, {}},
        CompletionCase{"EntryNamesAfterTheArchive",
                       "extract 'my archive.zip' ''",
                       {"src/"},
                       {"notes.txt", "src/a.txt"}},
        CompletionCase{"OneFolderLevelAtATime",
                       "extract -d folder 'my archive.zip' src/",
                       {"src/a.txt", "src/sub/"},
                       {"src/sub/b.txt"}},
        CompletionCase{"OptionsFromTheCommandsHelp",
                       "create --",
                       {"--level", "--exclude", "--jobs", "--dereference", "--quiet"},
                       {"--json", "--directory"}},
        CompletionCase{"ListOptions", "list -", {"--json", "--names", "-1"}, {"--level"}},
        CompletionCase{"FolderForDirectory", "extract -d ''", {"src", "folder"}, {"notes.txt"}}),
    [](const testing::TestParamInfo<CompletionCase>& info) { return info.param.what; });

}  // namespace
}  // namespace quorvex
