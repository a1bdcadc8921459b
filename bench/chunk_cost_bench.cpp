// What deflating in independent chunks costs in size: each input file given is deflated as the
// archive commands deflate it (chunks of the writer's size, by its engine, each ending as the
// writer ends it; stored chunks aside) and as one whole stream by the same engine (libdeflate at
// the default level, our near-optimal parse at --best); the difference is the price of the
// parallelism.
//
//   build-release/bench/chunk_cost_bench FILE...   (a tar of /usr/share/doc, a large mixed file)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "writer/buffer_deflater.h"
#include "writer/chunked_deflate.h"
#include "zipformat/chunk_table.h"

namespace {

// The bytes the writer's chunks of `data` take.
size_t ChunkedSize(std::span<const uint8_t> data, int level) {
  const uint32_t shift = quorvex::ChunkShiftFor(data.size(), level);
  const size_t chunk = size_t{1} << shift;
  quorvex::BufferDeflater deflater(level);
  quorvex::DeflatedBytes out;
  size_t total = 0;
  for (size_t at = 0; at < data.size(); at += chunk) {
    const std::span<const uint8_t> piece = data.subspan(at, std::min(chunk, data.size() - at));
    uint16_t flags = 0;
    if (!deflater.Compress(piece, at + chunk >= data.size(), out, flags)) return 0;
    total += out.size();
  }
  return total;
}

size_t WholeSize(std::span<const uint8_t> data, int level) {
  quorvex::BufferDeflater deflater(level);
  quorvex::DeflatedBytes out;
  uint16_t flags = 0;
  return deflater.Compress(data, true, out, flags) ? out.size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  std::printf("%-40s %5s %14s %14s %8s\n", "file", "level", "one stream", "in chunks", "cost");
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), {});
    for (const int level : {6, quorvex::kHighestLevel}) {
      const size_t whole = WholeSize(data, level);
      const size_t chunked = ChunkedSize(data, level);
      std::printf("%-40s %5d %14zu %14zu %+7.3f%%\n", argv[i], level, whole, chunked,
                  whole == 0 ? 0.0 : 100.0 * (double(chunked) / double(whole) - 1));
    }
  }
  return 0;
}
