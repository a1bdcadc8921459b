// What the reader targets share: how an input becomes an archive, and the check that a cleaned
// name stays below its base directory. Both targets read the same inputs, so the corpus in
// fuzz/corpus/reader/ serves either.
//
// An input whose first byte is below 0x80 (every archive starts with 'P', 0x50) is the archive,
// byte for byte; one of 0x80 and above is a recipe (zip_recipe.h) in the rest of the bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/zip_recipe.h"

namespace quorvex::fuzz {

inline constexpr uint8_t kRecipeMode = 0x80;

// The archive `input` stands for. A recipe's archive is built into `built`, which the result then
// views; `features`, when given, receives what it carries. With QUORVEX_READER_FUZZ_ARCHIVE=path
// in the environment, a built archive is also written to `path`, to turn a recipe that fails
// into an archive that reproduces it.
inline std::span<const uint8_t> ArchiveFromInput(std::span<const uint8_t> input,
                                                 std::vector<uint8_t>& built,
                                                 RecipeFeatures* features = nullptr) {
  if (input.empty() || input[0] < kRecipeMode) return input;
  RecipeBuilder builder(input.subspan(1));
  built = builder.Build();
  if (features) *features = builder.features();
  if (const char* keep = std::getenv("QUORVEX_READER_FUZZ_ARCHIVE")) {
    std::ofstream(keep, std::ios::binary)
        .write(reinterpret_cast<const char*>(built.data()),
               static_cast<std::streamsize>(built.size()));
  }
  return built;
}

// A folder of the process's own for the archive each input is written to, removed at exit. It is
// in memory-backed storage when there is some, since every input writes an archive and a disk
// would set the pace; parallel jobs never share one.
struct ScratchFolder {
  explicit ScratchFolder(const char* name) {
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::is_directory("/dev/shm", error)
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path();
    std::string pattern = (parent / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    archive = folder / "archive.zip";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::filesystem::path folder;
  std::filesystem::path archive;
};

[[noreturn]] inline void Escaped(const char* target, std::string_view what) {
  std::fprintf(stderr, "%s: %.*s\n", target, static_cast<int>(what.size()), what.data());
  std::abort();
}

inline bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// A cleaned name is relative and has no ".." component except, possibly, a last one (which
// extraction refuses). Ends the process, naming `target`, when `name` is not.
inline void CheckCleanName(const char* target, std::string_view name) {
  if (!name.empty() && IsSeparator(name[0])) {
    Escaped(target, "a cleaned name starts with a separator");
  }
  if (name.size() >= 2 && name[1] == ':') Escaped(target, "a cleaned name starts with a drive");
  size_t start = 0;
  while (start < name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end]))
      ++end;
    if (end < name.size() && name.substr(start, end - start) == "..") {
      Escaped(target, "a cleaned name has an inner parent step");
    }
    start = end + 1;
  }
}

}  // namespace quorvex::fuzz
