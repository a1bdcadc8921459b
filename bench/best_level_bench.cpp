// The smallest deflate against libdeflate's: every regular file under each path given is cut into
// the chunks the writer cuts it into at the highest level, and each chunk is deflated by our
// near-optimal parse (as the writer's BufferDeflater runs it) and by libdeflate's level 12, one
// core each, as complete streams (a chunk that deflate does not shrink counts as stored, as the
// writer stores it). Prints the bytes and the seconds of both, and checks that ours inflates back.
//
//   build-release/bench/best_level_bench PATH...   (a source tree, binaries, documents)
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "writer/buffer_deflater.h"
#include "writer/chunked_deflate.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sums for one command-line path, added up chunk by chunk in Engines::Add and printed by main as
// one row. The two sizes count each chunk at no more than its stored size.
struct Totals {
  size_t input = 0;
  size_t files = 0;
  size_t ours = 0;
  size_t library = 0;
  double oursSeconds = 0;
  double librarySeconds = 0;
  // Starts true and is only ever cleared, so one bad chunk marks the whole path.
  bool roundTrips = true;
};

// Size of the data as stored deflate blocks, each holding at most 65535 bytes behind 5 bytes of
// overhead. The division rounds up, so 65535 bytes give 65540 and 65536 give 65546; the max gives
// empty input one block, 5 bytes.
size_t StoredSize(size_t size) {
  return size + 5 * std::max<size_t>(1, (size + 0xFFFE) / 0xFFFF);
}

// libdeflate's objects must go back through its own free functions, so the unique_ptrs need these
// deleters instead of delete.
struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Holds both compressors and the scratch buffers, which are reused for every chunk of every file.
class Engines {
 public:
  Engines()
      : compressor_(libdeflate_alloc_compressor(12)),
        decompressor_(libdeflate_alloc_decompressor()) {}

  void Add(std::span<const uint8_t> data, Totals& totals) {
    const size_t chunk = size_t{1} << quorvex::ChunkShiftFor(data.size(), quorvex::kHighestLevel);
    // The second condition gives an empty file one pass with an empty piece. With a shift of 20, a
    // file of 2500000 bytes would give two pieces of 1048576 and one of 402848.
    for (size_t at = 0; at < data.size() || at == 0; at += chunk) {
      const std::span<const uint8_t> piece = data.subspan(at, std::min(chunk, data.size() - at));
      const size_t stored = StoredSize(piece.size());
      // Sizing the output buffer falls inside the library's timed span.
      const auto start = Clock::now();
      output_.resize(libdeflate_deflate_compress_bound(compressor_.get(), piece.size()));
      const size_t size = libdeflate_deflate_compress(compressor_.get(), piece.data(), piece.size(),
                                                      output_.data(), output_.size());
      const auto middle = Clock::now();
      uint16_t flags = 0;
      if (!ours_.Compress(piece, true, output_, flags)) output_.assign(stored, 0);
      const auto end = Clock::now();
      // libdeflate returns 0 when the result does not fit, which the minimum would otherwise take
      // for a perfect score.
      totals.library += std::min(size == 0 ? stored : size, stored);
      totals.ours += std::min(output_.size(), stored);
      totals.librarySeconds += std::chrono::duration<double>(middle - start).count();
      totals.oursSeconds += std::chrono::duration<double>(end - middle).count();
      // With room for exactly the piece, a stream that inflates to more fails, and the check of
      // produced catches one that inflates to less.
      back_.resize(piece.size());
      size_t produced = 0;
      if (libdeflate_deflate_decompress(decompressor_.get(), output_.data(), output_.size(),
                                        back_.data(), back_.size(),
                                        &produced) != LIBDEFLATE_SUCCESS ||
          produced != piece.size() ||
          (!piece.empty() && std::memcmp(back_.data(), piece.data(), piece.size()) != 0)) {
        totals.roundTrips = false;
      }
      if (piece.empty()) break;
    }
  }

 private:
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor_;
  quorvex::BufferDeflater ours_{quorvex::kHighestLevel};
  quorvex::DeflatedBytes output_;
  std::vector<uint8_t> back_;
};

// A regular file yields itself; a directory is walked recursively without listing symbolic links.
// An error in advancing the walk ends it quietly with the files found so far.
std::vector<fs::path> FilesUnder(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(root, error))) return {root};
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error)) files.push_back(it->path());
  }
  // Directory order is unspecified, so sorting fixes the order of processing.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 2;
  }
  Engines engines;
  bool allRoundTrip = true;
  std::printf("%-28s %6s %12s %12s %8s %12s %8s %8s %7s\n", "input", "files", "bytes",
              "libdeflate12", "seconds", "ours", "seconds", "size", "time");
  for (int i = 1; i < argc; ++i) {
    Totals totals;
    for (const fs::path& file : FilesUnder(argv[i])) {
      std::ifstream stream(file, std::ios::binary);
      // A file that cannot be opened reads as empty and still counts as a file.
      const std::vector<uint8_t> data((std::istreambuf_iterator<char>(stream)), {});
      totals.input += data.size();
      ++totals.files;
      engines.Add(data, totals);
    }
    allRoundTrip = allRoundTrip && totals.roundTrips;
    // The size column is negative when ours is smaller: 950 bytes against 1000 print -5.000%. A
    // time of 2.00x means ours took twice as long. Both ratios fall back to 0 where the divisor is
    // zero, as for a path without files.
    std::printf(
        "%-28s %6zu %12zu %12zu %8.2f %12zu %8.2f %+7.3f%% %6.2fx%s\n", argv[i], totals.files,
        totals.input, totals.library, totals.librarySeconds, totals.ours, totals.oursSeconds,
        totals.library == 0 ? 0.0 : 100.0 * (double(totals.ours) / double(totals.library) - 1),
        totals.librarySeconds == 0 ? 0.0 : totals.oursSeconds / totals.librarySeconds,
        totals.roundTrips ? "" : "  ROUND TRIP FAILED");
  }
  return allRoundTrip ? 0 : 1;
}
