// CRC-32 throughput: ours against libdeflate's and zlib's crc32, in one run, in three cases:
//   16KiB      one 16 KiB block over and over (the size the writer and the reader hand over, of
//              data that has just been read or inflated, so it is in the cache)
//   64MiB/16K  a 64 MiB buffer handed over in 16 KiB blocks (memory speed counts)
//   64MiB      the same buffer in one call
// Every engine must agree with zlib. A fourth row, "read", is no CRC: it reads the same bytes in
// the same calls with the same software prefetch as ours and only combines them with exclusive
// or, so it is what memory alone allows; on 64 MiB no CRC can be faster than it. At the end a
// table gives our throughput relative to each peer's and to the plain read (median of interleaved
// rounds, by CPU time).
//
// Run: build-<dir>/bench/crc32_bench
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_rounds.h"
#include "zipformat/crc32.h"

namespace {

constexpr size_t kBufferSize = 64 << 20;
// The writer and the reader hand the CRC blocks of this size.
constexpr size_t kBlockSize = 16384;
constexpr int kRounds = 5;

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> bytes(kBufferSize);
    std::mt19937_64 generator(42);
    for (uint8_t& byte : bytes)
      byte = static_cast<uint8_t>(generator());
    return bytes;
  }();
  return buffer;
}

uint32_t Ours(uint32_t crc, const uint8_t* data, size_t length) {
  return quorvex::Crc32Update(crc, data, static_cast<uint32_t>(length));
}

uint32_t Libdeflate(uint32_t crc, const uint8_t* data, size_t length) {
  return libdeflate_crc32(crc, data, length);
}

uint32_t Zlib(uint32_t crc, const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(length)));
}

// Reads every byte once, 128 bytes per step into eight independent 16-byte words, asking for
// memory as far ahead as our CRC does.
uint32_t PlainRead(uint32_t crc, const uint8_t* data, size_t length) {
  using Word = uint64_t __attribute__((vector_size(16)));
  constexpr size_t kStep = 8 * sizeof(Word);
  Word words[8] = {};
  size_t at = 0;
  for (; at + kStep <= length; at += kStep) {
    __builtin_prefetch(data + at + quorvex::crc32_detail::kPrefetchDistance);
    __builtin_prefetch(data + at + quorvex::crc32_detail::kPrefetchDistance + 64);
    for (size_t i = 0; i < 8; ++i) {
      Word word;
      std::memcpy(&word, data + at + sizeof(Word) * i, sizeof(Word));
      words[i] ^= word;
    }
  }
  uint64_t all = 0;
  for (; at < length; ++at)
    all ^= data[at];
  for (const Word& word : words)
    all ^= word[0] ^ word[1];
  return crc ^ static_cast<uint32_t>(all ^ (all >> 32));
}

// "quorvex/16384" -> seconds per pass over the buffer, one value per round

struct Case {
  const char* name;
  size_t bytes;  // of the buffer, from its start
  size_t block;  // bytes per call
};
constexpr Case kCases[] = {{"16KiB", kBlockSize, kBlockSize},
                           {"64MiB/16K", kBufferSize, kBlockSize},
                           {"64MiB", kBufferSize, kBufferSize}};

void BM_Crc32(benchmark::State& state, uint32_t (*crcFunction)(uint32_t, const uint8_t*, size_t),
              const Case* test, bool isCrc) {
  const uint8_t* buffer = Buffer().data();
  uint32_t crc = 0;
  for (auto _ : state) {
    crc = 0;
    for (size_t at = 0; at < test->bytes; at += test->block)
      crc = crcFunction(crc, buffer + at, test->block);
    benchmark::DoNotOptimize(crc);
  }
  // Verify while timing: every engine must agree with zlib.
  if (isCrc && crc != Zlib(0, buffer, test->bytes)) state.SkipWithError("CRC differs from zlib's");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(test->bytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  struct Engine {
    const char* name;
    uint32_t (*function)(uint32_t, const uint8_t*, size_t);
    bool isCrc;
  };
  const Engine engines[] = {{"quorvex", Ours, true},
                            {"libdeflate", Libdeflate, true},
                            {"zlib", Zlib, true},
                            {"read", PlainRead, false}};
  // Interleaved rounds: every engine sees the same state of a machine that may be busy.
  for (int round = 0; round < kRounds; ++round) {
    for (const Case& test : kCases) {
      for (const Engine& engine : engines) {
        const std::string name = std::string(engine.name) + "/" + test.name;
        benchmark::RegisterBenchmark(name.c_str(), BM_Crc32, engine.function, &test, engine.isCrc)
            ->MinTime(0.2);
      }
    }
  }
  quorvex::bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-10s %12s %14s %14s %12s %12s\n", "case", "ours GB/s", "libdeflate GB/s",
              "zlib GB/s", "vs libdefl.", "vs zlib");
  std::vector<std::string> ceilings;
  for (const Case& test : kCases) {
    const std::string suffix = std::string("/") + test.name;
    if (!reporter.seconds.count("quorvex" + suffix) ||
        !reporter.seconds.count("libdeflate" + suffix) ||
        !reporter.seconds.count("zlib" + suffix) || !reporter.seconds.count("read" + suffix)) {
      continue;
    }
    const double ours = quorvex::bench::Median(reporter.seconds["quorvex" + suffix]);
    const double libdeflate = quorvex::bench::Median(reporter.seconds["libdeflate" + suffix]);
    const double zlib = quorvex::bench::Median(reporter.seconds["zlib" + suffix]);
    const double read = quorvex::bench::Median(reporter.seconds["read" + suffix]);
    const auto rate = [&](double seconds) { return test.bytes / seconds / 1e9; };
    std::printf("%-10s %12.2f %14.2f %14.2f %11.2fx %11.2fx\n", test.name, rate(ours),
                rate(libdeflate), rate(zlib), libdeflate / ours, zlib / ours);
    char line[160];
    std::snprintf(line, sizeof line, "%-10s %10.2f %14.2fx %18.2fx", test.name, rate(read),
                  read / ours, libdeflate / read);
    ceilings.push_back(line);
  }
  // Where memory is the limit, the plain read bounds every CRC: "read vs libdefl." is the best
  // ratio any CRC could reach against libdeflate on this machine in this run.
  std::printf("\n%-10s %10s %15s %19s\n", "plain read", "GB/s", "ours vs read", "read vs libdefl.");
  for (const std::string& line : ceilings)
    std::printf("%s\n", line.c_str());
  std::printf("median of %d interleaved rounds, by CPU time\n", kRounds);
  return 0;
}
