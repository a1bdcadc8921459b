// Reading one large entry into memory (Reader::ExtractToMemory) against reading it through without
// keeping it (Reader::Test), and piece by piece (EntryReader), on the same archive in one run.
// Test's time is what decoding and checking cost; what ExtractToMemory adds is the price of
// holding the content. Target: ExtractToMemory within 1.2x of Test.
//
//   build-release/bench/memory_entry_bench [MiB]   (2048 by default: a 2 GiB entry)
//
// The entry is text-like data deflated at level 1, once in the writer's default layout (chunks,
// which ExtractToMemory inflates on every core while Test reads the one stream they join into)
// and once as a single stream (where both decode on one thread); the archives are built once in
// a scratch folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_rounds.h"
#include "quorvex/quorvex.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRounds = 5;

// `mebibytes` MiB of lines of numbers and words: deflates to about a third, as logs do.
void WriteSource(const fs::path& path, uint64_t mebibytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  uint32_t state = 12345;
  while (block.size() < (1u << 20)) {
    state = state * 1103515245 + 12345;
    block += "entry " + std::to_string(state >> 8) + " took " + std::to_string(state % 977) +
             " ms in stage " + std::to_string((state >> 3) % 13) + "\n";
  }
  block.resize(1u << 20);
  for (uint64_t i = 0; i < mebibytes; ++i) {
    block[i % block.size()] = static_cast<char>('a' + i % 26);  // no two MiB alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

template <typename Work>
double Seconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Check(const quorvex::Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.ToString().c_str());
    std::exit(1);
  }
}

// Test, ExtractToMemory and EntryReader of entry 0 of `archive`, interleaved, and their medians.
void TimeLayout(const fs::path& archive, uint64_t mebibytes, const char* layout) {
  quorvex::Options options;
  options.inMemoryLimit = mebibytes << 20;
  quorvex::Reader reader;
  Check(reader.Open(archive, options), "open");
  std::vector<double> test, memory, pieces;
  for (int round = 0; round < kRounds; ++round) {
    test.push_back(Seconds([&] { Check(reader.Test(0), "test"); }));
    // The call alone: giving the content's memory back is the caller's, after it.
    std::vector<std::byte> content;
    memory.push_back(Seconds([&] { Check(reader.ExtractToMemory(0, content), "to memory"); }));
    if (content.size() != mebibytes << 20) std::exit(1);
    content = {};
    pieces.push_back(Seconds([&] {
      quorvex::EntryReader entry;
      Check(reader.OpenEntry(0, entry), "open entry");
      std::vector<std::byte> piece(1 << 16);
      for (size_t got = 1; got > 0;)
        Check(entry.Read(piece, got), "read");
    }));
  }
  using quorvex::bench::Median;
  using quorvex::bench::MedianRatio;
  std::printf(" %s:\n", layout);
  std::printf("  Test                %8.3f s\n", Median(test));
  std::printf("  ExtractToMemory     %8.3f s   = %5.2fx Test  (target 1.20x)\n", Median(memory),
              MedianRatio(memory, test));
  std::printf("  EntryReader pieces  %8.3f s   = %5.2fx Test\n", Median(pieces),
              MedianRatio(pieces, test));
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const fs::path scratch =
      fs::temp_directory_path() /
      ("quorvex-memory-bench-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(scratch);
  WriteSource(scratch / "big.log", mebibytes);
  // The writer's default layout (chunks that a reader inflates on every core), and one deflate
  // stream, as other tools write it, which one thread decodes from end to end.
  for (const bool singleStream : {false, true}) {
    quorvex::Options options;
    options.level = 1;
    options.singleStream = singleStream;
    quorvex::Writer writer;
    Check(writer.Create(scratch / (singleStream ? "stream.zip" : "chunks.zip"), options), "create");
    Check(writer.AddFile("big.log", scratch / "big.log"), "add");
    Check(writer.Close(), "close");
  }
  fs::remove(scratch / "big.log");

  std::printf("entry of %llu MiB, median of %d interleaved rounds (wall clock)\n",
              static_cast<unsigned long long>(mebibytes), kRounds);
  TimeLayout(scratch / "chunks.zip", mebibytes, "deflated in chunks (the writer's default)");
  TimeLayout(scratch / "stream.zip", mebibytes, "one deflate stream (as other tools write)");
  fs::remove_all(scratch);
  return 0;
}
