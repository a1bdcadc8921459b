// The manual page's synopsis names every option that each command's --help lists, so an option
// added to a command (and to its help) without the page fails here. The page is read as roff
// source, so the check needs no man program.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quorvex {
namespace {

// The commands with options of their own.
constexpr const char* kCommands[] = {"create", "extract", "list",   "test",    "cat",
                                     "add",    "delete",  "rename", "comment", "merge"};

// The option spellings of one help text: the words starting with '-' at the head of each line of
// its "Options:" section ("-l, --level N   level..." gives -l and --level).
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  bool inOptions = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Options:") {
      inOptions = true;
      continue;
    }
    if (!inOptions) continue;
    if (line.empty()) break;
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] != '-') continue;  // a description's next line
    const size_t end = line.find("  ", start);
    std::istringstream head(line.substr(start, end == std::string::npos ? end : end - start));
    for (std::string word; head >> word;) {
      if (word.ends_with(',')) word.pop_back();
      // "--encrypt[=SCHEME]" is the option --encrypt, "--name-encoding=ENC" --name-encoding.
      word = word.substr(0, word.find_first_of("[="));
      if (word.size() > 1 && word[0] == '-') options.insert(word);
    }
  }
  return options;
}

// The words of each synopsis line group of the page (groups end at ".br"), by the command they
// are about ("" for the program's own lines: zip, unzip, help, version).
std::map<std::string, std::set<std::string>> SynopsisWords(const std::string& page) {
  const size_t from = page.find(".SH SYNOPSIS\n");
  const size_t to = page.find("\n.SH ", from + 1);
  EXPECT_NE(from, std::string::npos);
  std::string synopsis = page.substr(from, to - from);
  std::string plain;
  for (size_t i = 0; i < synopsis.size(); ++i) {
    if (synopsis.compare(i, 2, "\\-") == 0) {
      plain += '-';
      ++i;
    } else if (synopsis[i] == '[' || synopsis[i] == ']' || synopsis[i] == '|' ||
               synopsis[i] == '"' || synopsis[i] == '=') {
      plain += ' ';
    } else {
      plain += synopsis[i];
    }
  }
  std::map<std::string, std::set<std::string>> groups;
  std::istringstream lines(plain);
  std::vector<std::string> group;
  const auto close = [&] {
    std::string command;
    if (group.size() > 1 && group[0] == "quorvex" &&
        std::find(std::begin(kCommands), std::end(kCommands), group[1]) != std::end(kCommands)) {
      command = group[1];
    }
    groups[command].insert(group.begin(), group.end());
    group.clear();
  };
  for (std::string line; std::getline(lines, line);) {
    if (line == ".br") {
      close();
      continue;
    }
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word[0] != '.') group.push_back(word);  // macro names (.B, .RB, .I) are no words
    }
  }
  close();
  return groups;
}

TEST(CliManual, SynopsisListsEveryOptionOfEveryCommand) {
  const test::Bytes page = test::ReadFileBytes(QUORVEX_SOURCE_DIR "/docs/quorvex.1");
  const auto groups = SynopsisWords(std::string(page.begin(), page.end()));
  std::vector<std::string> commands = {""};
  commands.insert(commands.end(), std::begin(kCommands), std::end(kCommands));
  for (const std::string& command : commands) {
    const test::ProcessResult help =
        test::RunShell("'" + test::QuorvexProgram().string() + "' " + command + " --help", ".");
    ASSERT_EQ(help.exitStatus, 0) << command;
    const std::set<std::string> options = HelpOptions(help.out);
    EXPECT_GE(options.size(), 3u) << "the help of '" << command << "' lists its options";
    const auto& own = groups.contains(command) ? groups.at(command) : std::set<std::string>{};
    const auto& general = groups.at("");
    for (const std::string& option : options) {
      EXPECT_TRUE(own.contains(option) || general.contains(option))
          << "'quorvex " << command << " --help' lists " << option
          << ", which the synopsis of docs/quorvex.1 does not";
    }
  }
}

}  // namespace
}  // namespace quorvex
