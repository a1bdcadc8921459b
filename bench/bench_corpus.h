// The benchmark corpus, shared by the in-process benchmarks: four kinds of data, each read once.
//   text    about 20 MB of the system's C headers (/usr/include/**/*.h), concatenated in sorted
//           order
//   binary  about 20 MB of the system's ELF programs (/usr/bin), concatenated in sorted order
//   jpeg    a real JPEG: examples/simple.jpg, or the file named by QUORVEX_BENCH_JPEG
//   random  20 MB of seeded pseudo-random bytes
// plus any files named in QUORVEX_BENCH_EXTRA.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quorvex::bench {

inline constexpr size_t kCorpusBytes = 20'000'000;

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Concatenates the files accepted by `keep`, in sorted path order, up to kCorpusBytes.
template <typename Keep>
inline std::vector<uint8_t> Concatenate(const std::filesystem::path& root, bool recursive,
                                        Keep keep) {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  auto collect = [&](const std::filesystem::directory_entry& entry) {
    std::error_code entryError;
    if (entry.is_regular_file(entryError) && !entry.is_symlink(entryError) && keep(entry.path())) {
      paths.push_back(entry.path());
    }
  };
  if (recursive) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, error)) {
      collect(entry);
    }
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(root, error))
      collect(entry);
  }
  std::sort(paths.begin(), paths.end());
  std::vector<uint8_t> data;
  for (const auto& path : paths) {
    if (data.size() >= kCorpusBytes) break;
    const std::vector<uint8_t> content = ReadFile(path);
    data.insert(data.end(), content.begin(), content.end());
  }
  if (data.size() > kCorpusBytes) data.resize(kCorpusBytes);
  return data;
}

inline bool IsElf(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  file.read(magic, sizeof magic);
  return file.gcount() == 4 && std::memcmp(magic,
                                           "\x7F"
                                           "ELF",
                                           4) == 0;
}

inline std::vector<uint8_t> RandomBytes() {
  std::mt19937_64 generator(20240611);
  std::vector<uint8_t> data(kCorpusBytes);
  for (size_t i = 0; i < data.size(); i += 8) {
    const uint64_t word = generator();
    std::memcpy(data.data() + i, &word, std::min<size_t>(8, data.size() - i));
  }
  return data;
}

inline std::filesystem::path JpegPath() {
  if (const char* path = std::getenv("QUORVEX_BENCH_JPEG")) return path;
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "simple.jpg";
}

struct Corpus {
  std::string name;
  std::vector<uint8_t> data;
};

inline const std::vector<Corpus>& Corpora() {
  static const std::vector<Corpus> corpora = [] {
    std::vector<Corpus> list;
    list.push_back({"text", Concatenate("/usr/include", true, [](const auto& path) {
                      return path.extension() == ".h";
                    })});
    list.push_back({"binary", Concatenate("/usr/bin", false, IsElf)});
    list.push_back({"jpeg", ReadFile(JpegPath())});
    list.push_back({"random", RandomBytes()});
    // Extra inputs, whole files named by QUORVEX_BENCH_EXTRA (separated by ':'), each under its
    // file name.
    if (const char* extra = std::getenv("QUORVEX_BENCH_EXTRA")) {
      std::string paths = extra;
      for (size_t start = 0; start <= paths.size();) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        const std::filesystem::path path = paths.substr(start, end - start);
        if (!path.empty()) list.push_back({path.filename().string(), ReadFile(path)});
        start = end + 1;
      }
    }
    return list;
  }();
  return corpora;
}

}  // namespace quorvex::bench
