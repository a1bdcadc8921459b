// CRC-32 throughput: ours against zlib's crc32 on the same 64 MiB buffer, in one run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "zipformat/crc32.h"

namespace {

constexpr size_t kBufferSize = 64 << 20;
// The writer and the reader hand the CRC blocks of this size.
constexpr size_t kBlockSize = 16384;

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

uint32_t Zlib(uint32_t crc, const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(length)));
}

template <uint32_t (*Crc)(uint32_t, const uint8_t*, size_t)>
void BM_Crc32(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  const size_t block = static_cast<size_t>(state.range(0));
  uint32_t crc = 0;
  for (auto _ : state) {
    crc = 0;
    for (size_t at = 0; at < buffer.size(); at += block)
      crc = Crc(crc, buffer.data() + at, block);
    benchmark::DoNotOptimize(crc);
  }
  // Verify while timing: both must agree on the whole buffer.
  if (crc != Zlib(0, buffer.data(), buffer.size())) state.SkipWithError("CRC differs from zlib's");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}

BENCHMARK(BM_Crc32<Ours>)->Name("Crc32/quorvex")->Arg(kBlockSize)->Arg(kBufferSize);
BENCHMARK(BM_Crc32<Zlib>)->Name("Crc32/zlib")->Arg(kBlockSize)->Arg(kBufferSize);

}  // namespace

BENCHMARK_MAIN();
