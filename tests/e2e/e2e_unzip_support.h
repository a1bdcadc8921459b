// Shared by the unzip end-to-end tests: source trees, snapshots of extracted trees, and running
// `quorvex unzip` next to the peer tools.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace quorvex::test {

// Every test command runs in a fixed zone and a UTF-8 locale, so DOS times and non-ASCII names
// mean the same to every tool.
inline const std::string kToolEnvironment = "env TZ=UTC LC_ALL=C.UTF-8 ";

inline std::string QuorvexCommand(const std::string& arguments) {
  return kToolEnvironment + "'" + QuorvexProgram().string() + "' " + arguments;
}

// Skips the test, naming the tool and the Debian package that brings it.
#define QUORVEX_REQUIRE_TOOL(program, package)                                  \
  do {                                                                          \
    if (!::quorvex::test::HaveProgram(program)) {                               \
      GTEST_SKIP() << "'" program "' is not installed (Debian package " package \
                      "); this end-to-end test needs it";                       \
    }                                                                           \
  } while (0)

inline int64_t ModificationSeconds(const std::filesystem::path& path) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path))
                 .time_since_epoch())
      .count();
}

inline void SetModificationSeconds(const std::filesystem::path& path, int64_t seconds) {
  std::filesystem::last_write_time(
      path,
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// What a tree holds: directories, and files with their bytes and modification time (seconds).
struct TreeNode {
  bool directory = false;
  Bytes content;
  int64_t modified = 0;
  bool operator==(const TreeNode&) const = default;
};
using TreeSnapshot = std::map<std::string, TreeNode>;

inline TreeSnapshot Snapshot(const std::filesystem::path& root, bool withTimes = true) {
  namespace fs = std::filesystem;
  TreeSnapshot tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).generic_string();
    if (relative == "simple1.zip") continue;
    TreeNode node;
    node.directory = item.is_directory();
    if (!node.directory) {
      node.content = ReadFileBytes(item.path());
      if (withTimes) node.modified = ModificationSeconds(item.path());
    }
    tree[relative] = std::move(node);
  }
  return tree;
}

inline void PrintTo(const TreeNode& node, std::ostream* out) {
  *out << (node.directory ? "dir"
                          : "file of " + std::to_string(node.content.size()) + " bytes, modified " +
                                std::to_string(node.modified));
}

// The same archive extracted by `quorvex unzip` and by Info-ZIP's `unzip`.
struct BothExtractions {
  ProcessResult ours;
  ProcessResult theirs;
  TreeSnapshot oursTree;
  TreeSnapshot theirsTree;
};

inline BothExtractions ExtractWithBoth(const std::filesystem::path& archive,
                                       const std::filesystem::path& workspace) {
  namespace fs = std::filesystem;
  BothExtractions both;
  fs::create_directories(workspace / "ours");
  fs::create_directories(workspace / "theirs");
  fs::copy_file(archive, workspace / "ours/simple1.zip");
  fs::copy_file(archive, workspace / "theirs/simple1.zip");
  both.ours = RunShell(QuorvexCommand("unzip"), workspace / "ours");
  both.theirs = RunShell(kToolEnvironment + "unzip -o -q simple1.zip", workspace / "theirs");
  both.oursTree = Snapshot(workspace / "ours");
  both.theirsTree = Snapshot(workspace / "theirs");
  return both;
}

}  // namespace quorvex::test
