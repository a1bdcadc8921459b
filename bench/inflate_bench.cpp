// Inflate engines side by side, in process, on the corpus of bench_corpus.h (text, binary, jpeg,
// random) deflated once by zlib at level 8 (raw, as in a ZIP entry):
//   zlib        inflate, streaming: 16 KiB of input and 64 KiB of output at a time
//   isal        ISA-L's igzip isal_inflate, streaming the same way
//   libdeflate  libdeflate_deflate_decompress, whole buffers only: the whole entry in memory
// Memory: the streaming engines need their state (zlib about 7 KiB plus its 32 KiB window, ISA-L
// its state with the window inside) and the two buffers, whatever the entry's size; libdeflate
// needs the whole compressed entry and the whole output, so it fits only entries within a bounded
// buffer.
// Every engine's output is checked against the original once, outside the timed loop. The
// closing table gives each engine's throughput (output bytes per CPU second, median of
// interleaved rounds) and its speed relative to zlib.
//
// With QUORVEX_BENCH_PROCESS set, that shell command (a whole program) is timed in every round
// too, by the time that passes, after QUORVEX_BENCH_PROCESS_PREPARE (not timed), right after the
// engines inflate the last input: a program and an engine in process are then measured side by
// side, seeing the same state of a busy machine, and compared round by round.
//
// Run: build-<dir>/bench/inflate_bench
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "bench/bench_rounds.h"
#include "tests/support/raw_deflate.h"

namespace {

using quorvex::bench::Corpora;
using quorvex::bench::Corpus;

constexpr size_t kInputChunk = 16384;
constexpr size_t kOutputChunk = 65536;
constexpr int kRounds = 5;

std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t>& data) {
  return quorvex::test::ZlibRawDeflate(data, 8).value_or(std::vector<uint8_t>{});
}

// Hands each produced piece of output to `sink`; returns false on an error or a short stream.
template <typename Sink>
bool InflateZlib(const std::vector<uint8_t>& compressed, uint8_t* chunk, Sink sink) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  size_t fed = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (stream.avail_in == 0) {
      const size_t count = std::min(kInputChunk, compressed.size() - fed);
      stream.next_in = const_cast<Bytef*>(compressed.data() + fed);
      stream.avail_in = static_cast<uInt>(count);
      fed += count;
    }
    stream.next_out = chunk;
    stream.avail_out = kOutputChunk;
    result = inflate(&stream, Z_NO_FLUSH);
    sink(chunk, kOutputChunk - stream.avail_out);
    if (result == Z_BUF_ERROR && fed < compressed.size()) result = Z_OK;
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}

template <typename Sink>
bool InflateIsal(const std::vector<uint8_t>& compressed, inflate_state& state, uint8_t* chunk,
                 Sink sink) {
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;  // raw DEFLATE, no wrapper, no checksum
  size_t fed = 0;
  while (state.block_state != ISAL_BLOCK_FINISH) {
    if (state.avail_in == 0) {
      if (fed == compressed.size()) return false;  // the stream ends early
      const size_t count = std::min(kInputChunk, compressed.size() - fed);
      state.next_in = const_cast<uint8_t*>(compressed.data() + fed);
      state.avail_in = static_cast<uint32_t>(count);
      fed += count;
    }
    state.next_out = chunk;
    state.avail_out = kOutputChunk;
    if (isal_inflate(&state) < 0) return false;
    sink(chunk, kOutputChunk - state.avail_out);
  }
  return true;
}

struct Prepared {
  const Corpus* corpus;
  std::vector<uint8_t> compressed;
};

void BM_Zlib(benchmark::State& state, const Prepared* input) {
  std::vector<uint8_t> chunk(kOutputChunk);
  for (auto _ : state) {
    size_t produced = 0;
    const bool ok = InflateZlib(input->compressed, chunk.data(),
                                [&](const uint8_t*, size_t count) { produced += count; });
    if (!ok || produced != input->corpus->data.size()) state.SkipWithError("zlib failed");
    benchmark::DoNotOptimize(produced);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->corpus->data.size()));
}

void BM_Isal(benchmark::State& state, const Prepared* input) {
  std::vector<uint8_t> chunk(kOutputChunk);
  auto inflater = std::make_unique<inflate_state>();
  for (auto _ : state) {
    size_t produced = 0;
    const bool ok = InflateIsal(input->compressed, *inflater, chunk.data(),
                                [&](const uint8_t*, size_t count) { produced += count; });
    if (!ok || produced != input->corpus->data.size()) state.SkipWithError("ISA-L failed");
    benchmark::DoNotOptimize(produced);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->corpus->data.size()));
}

void BM_Libdeflate(benchmark::State& state, const Prepared* input) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  std::vector<uint8_t> output(input->corpus->data.size());
  for (auto _ : state) {
    size_t produced = 0;
    if (libdeflate_deflate_decompress(inflater.get(), input->compressed.data(),
                                      input->compressed.size(), output.data(), output.size(),
                                      &produced) != LIBDEFLATE_SUCCESS ||
        produced != output.size()) {
      state.SkipWithError("libdeflate failed");
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->corpus->data.size()));
}

// Each engine's whole output must equal the original.
bool Verify(const Prepared& input) {
  const std::vector<uint8_t>& original = input.corpus->data;
  std::vector<uint8_t> chunk(kOutputChunk);
  for (int engine = 0; engine < 2; ++engine) {
    std::vector<uint8_t> restored;
    auto append = [&](const uint8_t* data, size_t count) {
      restored.insert(restored.end(), data, data + count);
    };
    auto inflater = std::make_unique<inflate_state>();
    const bool ok = engine == 0 ? InflateZlib(input.compressed, chunk.data(), append)
                                : InflateIsal(input.compressed, *inflater, chunk.data(), append);
    if (!ok || restored != original) return false;
  }
  std::vector<uint8_t> whole(original.size());
  size_t produced = 0;
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  const auto result =
      libdeflate_deflate_decompress(inflater, input.compressed.data(), input.compressed.size(),
                                    whole.data(), whole.size(), &produced);
  libdeflate_free_decompressor(inflater);
  return result == LIBDEFLATE_SUCCESS && whole == original;
}

// One run of QUORVEX_BENCH_PROCESS per iteration, timed from start to end.
void BM_Process(benchmark::State& state, const char* command, const char* prepare) {
  for (auto _ : state) {
    if (prepare != nullptr && std::system(prepare) != 0) {
      state.SkipWithError("the preparation failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (status != 0) {
      state.SkipWithError("the program failed");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<Prepared> inputs;
  for (const Corpus& corpus : Corpora()) {
    if (corpus.data.empty()) continue;
    inputs.push_back({&corpus, DeflateRaw(corpus.data)});
  }
  for (const Prepared& input : inputs) {
    if (!Verify(input)) {
      std::fprintf(stderr, "an engine does not restore %s\n", input.corpus->name.c_str());
      return 1;
    }
  }
  struct Engine {
    const char* name;
    void (*function)(benchmark::State&, const Prepared*);
  };
  const Engine engines[] = {{"zlib", BM_Zlib}, {"isal", BM_Isal}, {"libdeflate", BM_Libdeflate}};
  const char* process = std::getenv("QUORVEX_BENCH_PROCESS");
  const char* prepare = std::getenv("QUORVEX_BENCH_PROCESS_PREPARE");
  // Interleaved rounds: every engine sees the same state of a machine that may be busy.
  for (int round = 0; round < kRounds; ++round) {
    for (const Prepared& input : inputs) {
      for (const Engine& engine : engines) {
        benchmark::RegisterBenchmark((std::string(engine.name) + "/" + input.corpus->name).c_str(),
                                     engine.function, &input)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3);
      }
    }
    // Last in the round, right after the engines inflate the last input (the extra file, when
    // one is named), so that the two see the same state of the machine.
    if (process != nullptr) {
      benchmark::RegisterBenchmark("process", BM_Process, process, prepare)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(3);
    }
  }
  quorvex::bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-8s %12s %10s %10s %12s %10s %12s\n", "input", "bytes", "zlib MB/s", "isal MB/s",
              "libdefl MB/s", "isal/zlib", "libdefl/zlib");
  for (const Prepared& input : inputs) {
    const std::string name = input.corpus->name;
    if (!reporter.seconds.count("zlib/" + name) || !reporter.seconds.count("isal/" + name) ||
        !reporter.seconds.count("libdeflate/" + name)) {
      continue;
    }
    const double bytes = static_cast<double>(input.corpus->data.size());
    const double zlib = quorvex::bench::Median(reporter.seconds["zlib/" + name]);
    const double isal = quorvex::bench::Median(reporter.seconds["isal/" + name]);
    const double libdeflate = quorvex::bench::Median(reporter.seconds["libdeflate/" + name]);
    std::printf("%-8s %12.0f %10.0f %10.0f %12.0f %9.2fx %11.2fx\n", name.c_str(), bytes,
                bytes / zlib / 1e6, bytes / isal / 1e6, bytes / libdeflate / 1e6, zlib / isal,
                zlib / libdeflate);
  }
  std::printf("output bytes per CPU second, median of %d interleaved rounds\n", kRounds);
  if (reporter.wallSeconds.count("process") && !inputs.empty()) {
    const std::vector<double>& processSeconds = reporter.wallSeconds["process"];
    std::printf("process: %.1f ms (QUORVEX_BENCH_PROCESS, median of the rounds' mean of 3 runs)\n",
                quorvex::bench::Median(processSeconds) * 1000);
    // The process against each engine inflating the last input, round by round.
    const std::string last = inputs.back().corpus->name;
    for (const Engine& engine : engines) {
      std::printf(
          "process vs %s on %s: %.2f (median of the rounds' in-process time / process time)\n",
          engine.name, last.c_str(),
          quorvex::bench::MedianRatio(reporter.seconds[engine.name + ("/" + last)],
                                      processSeconds));
    }
  }
  return 0;
}
