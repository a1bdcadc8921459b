// Our deflate compressor against zlib's deflate, both at level 8 producing raw streams (zlib with
// window bits -15 and memLevel 8), on the same inputs in one run: the corpus of bench_corpus.h
// (text, binary, jpeg, random).
// Each benchmark reports throughput (bytes of input per second) and the compressed size, and
// checks outside the timed loop that its output inflates back to the input. At the end a table
// gives our throughput and size relative to zlib's for each input.
//
// Run: build-<dir>/bench/deflate_bench  (optionally --benchmark_filter=text). Rounds: 7, or
// QUORVEX_BENCH_RUNS.
//
// With --digests it times nothing and prints, for every input and level 1..8, the compressed size
// and a 64-bit FNV-1a digest of our stream: the output of two builds compared with diff shows
// whether a change kept every stream byte for byte.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "bench/bench_rounds.h"
#include "deflate/deflate_compressor.h"
#include "tests/support/raw_deflate.h"

namespace {

using quorvex::DeflateCompressor;
using quorvex::bench::Corpora;
using quorvex::bench::Corpus;

constexpr int kLevel = 8;
constexpr int kDefaultRounds = 7;

bool Inflates(const std::vector<uint8_t>& compressed, const std::vector<uint8_t>& original) {
  std::vector<uint8_t> restored(original.size() + 1);
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = restored.data();
  stream.avail_out = static_cast<uInt>(restored.size());
  const int result = inflate(&stream, Z_FINISH);
  const size_t produced = stream.total_out;
  inflateEnd(&stream);
  return result == Z_STREAM_END && produced == original.size() &&
         std::equal(original.begin(), original.end(), restored.begin());
}

// --- Our compressor, driven through its two callbacks
// ----------------------------------------------

struct MemoryOwner {
  const std::vector<uint8_t>* input = nullptr;
  size_t position = 0;
  std::vector<uint8_t> output;  // reserved up front; never reallocates while timing
};

int32_t PullFromMemory(DeflateCompressor& compressor, uint8_t* buffer, uint32_t maxCount) {
  auto& owner = *static_cast<MemoryOwner*>(compressor.owner);
  const size_t count = std::min<size_t>(maxCount, owner.input->size() - owner.position);
  if (count != 0) std::memcpy(buffer, owner.input->data() + owner.position, count);
  owner.position += count;
  return static_cast<int32_t>(count);
}

void DrainToMemory(void* ownerPointer, uint8_t* buffer, uint32_t* count) {
  auto& owner = *static_cast<MemoryOwner*>(ownerPointer);
  owner.output.insert(owner.output.end(), buffer, buffer + *count);
  *count = 0;
}

// "quorvex/text" -> CPU time of one compression, one value per round
std::map<std::string, double> gCompressedSize;

void BM_Quorvex(benchmark::State& state, const Corpus* corpus) {
  std::unique_ptr<DeflateCompressor> compressor = quorvex::CreateCompressor();
  std::vector<uint8_t> stage(quorvex::kDefaultStageCapacity);
  MemoryOwner owner;
  owner.input = &corpus->data;
  owner.output.reserve(corpus->data.size() + corpus->data.size() / 100 + 4096);
  uint32_t size = 0;
  for (auto _ : state) {
    owner.position = 0;
    owner.output.clear();
    uint16_t flags = 0;
    size = quorvex::CompressEntry(*compressor, &owner, PullFromMemory, DrainToMemory, kLevel,
                                  stage.data(), static_cast<uint32_t>(stage.size()), &flags);
    benchmark::DoNotOptimize(size);
  }
  if (compressor->failureText != nullptr) {
    state.SkipWithError(compressor->failureText);
  } else if (size != owner.output.size() || !Inflates(owner.output, corpus->data)) {
    state.SkipWithError("our output does not inflate back to the input");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->data.size()));
  state.counters["compressed"] = static_cast<double>(size);
  state.counters["ratio"] = corpus->data.empty() ? 0.0 : double(size) / corpus->data.size();
  gCompressedSize["quorvex/" + corpus->name] = size;
}

void BM_Zlib(benchmark::State& state, const Corpus* corpus) {
  quorvex::test::ZlibRawDeflater deflater(kLevel);
  if (!deflater.Ready()) {
    state.SkipWithError("deflateInit2 failed");
    return;
  }
  std::vector<uint8_t> output(deflater.Bound(corpus->data.size()));
  size_t size = 0;
  for (auto _ : state) {
    const std::optional<size_t> made = deflater.Compress(corpus->data, output);
    if (!made) state.SkipWithError("deflate did not finish");
    size = made.value_or(0);
    benchmark::DoNotOptimize(size);
  }
  output.resize(size);
  if (!Inflates(output, corpus->data)) state.SkipWithError("zlib output does not inflate back");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->data.size()));
  state.counters["compressed"] = static_cast<double>(size);
  state.counters["ratio"] = corpus->data.empty() ? 0.0 : double(size) / corpus->data.size();
  gCompressedSize["zlib/" + corpus->name] = static_cast<double>(size);
}

// Prints "<input> level <n> size <bytes> fnv1a64 <digest>" for every input and level.
int PrintDigests() {
  std::unique_ptr<DeflateCompressor> compressor = quorvex::CreateCompressor();
  std::vector<uint8_t> stage(quorvex::kDefaultStageCapacity);
  for (const Corpus& corpus : Corpora()) {
    for (int level = quorvex::kMinLevel; level <= quorvex::kMaxLevel; ++level) {
      MemoryOwner owner;
      owner.input = &corpus.data;
      uint16_t flags = 0;
      const uint32_t size =
          quorvex::CompressEntry(*compressor, &owner, PullFromMemory, DrainToMemory, level,
                                 stage.data(), static_cast<uint32_t>(stage.size()), &flags);
      uint64_t digest = 0xCBF2'9CE4'8422'2325;
      for (const uint8_t byte : owner.output) {
        digest = (digest ^ byte) * 0x0000'0100'0000'01B3;
      }
      std::printf("%s level %d size %u fnv1a64 %016llx%s%s\n", corpus.name.c_str(), level, size,
                  static_cast<unsigned long long>(digest),
                  compressor->failureText != nullptr ? " failure " : "",
                  compressor->failureText != nullptr ? compressor->failureText : "");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--digests") == 0) return PrintDigests();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int rounds = kDefaultRounds;
  if (const char* runs = std::getenv("QUORVEX_BENCH_RUNS")) rounds = std::max(1, std::atoi(runs));
  // Ours and the peer's side by side, in several rounds, so that both see the same state of a
  // machine that may be busy; the closing table takes each one's median round.
  for (int round = 0; round < rounds; ++round) {
    for (const Corpus& corpus : Corpora()) {
      if (corpus.data.empty()) {
        if (round == 0) std::fprintf(stderr, "input %s is empty; skipped\n", corpus.name.c_str());
        continue;
      }
      for (const char* engine : {"quorvex", "zlib"}) {
        auto* function = std::strcmp(engine, "quorvex") == 0 ? BM_Quorvex : BM_Zlib;
        benchmark::RegisterBenchmark((std::string(engine) + "/" + corpus.name).c_str(), function,
                                     &corpus)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
      }
    }
  }
  quorvex::bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-8s %12s %14s %14s %10s %12s %12s\n", "input", "bytes", "quorvex size",
              "zlib size", "speed", "size", "vs input");
  for (const Corpus& corpus : Corpora()) {
    const std::string ours = "quorvex/" + corpus.name;
    const std::string theirs = "zlib/" + corpus.name;
    if (!reporter.seconds.count(ours) || !reporter.seconds.count(theirs)) continue;
    std::printf("%-8s %12zu %14.0f %14.0f %9.2fx %+11.3f%% %+11.3f%%\n", corpus.name.c_str(),
                corpus.data.size(), gCompressedSize[ours], gCompressedSize[theirs],
                quorvex::bench::MedianRatio(reporter.seconds[theirs], reporter.seconds[ours]),
                100.0 * (gCompressedSize[ours] / gCompressedSize[theirs] - 1.0),
                100.0 * (gCompressedSize[ours] / double(corpus.data.size()) - 1.0));
  }
  std::printf(
      "speed: our throughput / zlib's (level 8), by CPU time per compression (the median over "
      "the rounds of each round's ratio); size: "
      "our compressed size vs zlib's; "
      "vs input: our compressed size vs the input\n");
  return 0;
}
