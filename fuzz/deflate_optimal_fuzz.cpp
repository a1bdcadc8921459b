// Deflates arbitrary input with the near-optimal parse (OptimalDeflate) and checks that zlib's
// raw inflate gives it back exactly. The first byte chooses whether the stream ends there or
// continues; a stream that continues gets an empty final block appended, which must join it.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "deflate/optimal_deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool last = (data[0] & 1) != 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  std::vector<uint8_t> stream;
  quorvex::OptimalDeflate(input, last, quorvex::OptimalDeflateSettings{}, stream);
  if (!last) {
    // A final block with the fixed codes and only its end of block.
    stream.push_back(0x03);
    stream.push_back(0x00);
  }
  std::vector<uint8_t> back(input.size() + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) abort();
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  const int result = inflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  const bool used = z.avail_in == 0;
  inflateEnd(&z);
  if (result != Z_STREAM_END || !used || produced != input.size() ||
      (produced != 0 && std::memcmp(back.data(), input.data(), produced) != 0)) {
    abort();
  }
  return 0;
}
