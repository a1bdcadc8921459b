// Helpers shared by the deflate suites: driving the compressor from memory, inflating with zlib,
// a symbol-level decoder of raw DEFLATE streams, a slow reference of the parse, and inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deflate/deflate_compressor.h"

namespace quorvex::testing {

using Bytes = std::vector<uint8_t>;

// --- Driving the compressor
// ------------------------------------------------------------------------

struct CompressResult {
  Bytes stream;               // everything handed to the drain callback, in order
  uint32_t returnedSize = 0;  // what CompressEntry returned
  const char* failureText = nullptr;
  uint16_t flagWord = 0;             // the flag word after the call (it starts at 0)
  std::vector<uint32_t> drainSizes;  // the count of every nonzero drain call
};

// Compresses input through the two callbacks; pullLimit caps each read (0 = no cap).
CompressResult Compress(DeflateCompressor& compressor, const Bytes& input, int32_t level,
                        uint32_t stageCapacity = kDefaultStageCapacity, uint32_t pullLimit = 0);
CompressResult Compress(const Bytes& input, int32_t level,
                        uint32_t stageCapacity = kDefaultStageCapacity);

// Compresses input as one chunk of a longer stream (CompressChunk).
CompressResult CompressAsChunk(DeflateCompressor& compressor, const Bytes& input, int32_t level,
                               bool lastChunk);

// zlib's raw inflate (window bits -15); false when the stream is invalid or does not end.
bool InflateRaw(const Bytes& stream, Bytes& output);

// --- Symbol-level decoding
// ---------------------------------------------------------------------------

struct Symbol {
  uint16_t length = 0;  // 0 for a literal
  uint16_t distance = 0;
  uint8_t literal = 0;
  bool operator==(const Symbol&) const = default;
};

inline Symbol Literal(uint8_t byte) {
  return Symbol{0, 0, byte};
}
inline Symbol Match(uint16_t length, uint16_t distance) {
  return Symbol{length, distance, 0};
}

struct DecodedBlock {
  bool final = false;
  int type = 0;                 // 0 stored, 1 fixed, 2 dynamic
  std::vector<Symbol> symbols;  // fixed and dynamic blocks, end of block excluded
  Bytes stored;                 // stored blocks
  uint32_t outputLength = 0;    // bytes the block produces
  // Dynamic blocks: the header's counts, the code lengths it announces, and the code length
  // symbols (0..18, each followed by its extra value for 16..18) in the order sent.
  int literalCodes = 0, distanceCodes = 0, lengthCodes = 0;
  std::vector<uint8_t> literalLengths, distanceLengths;
  std::vector<int> lengthSymbols;
};

struct DecodedStream {
  bool ok = false;
  std::string error;
  std::vector<DecodedBlock> blocks;
  Bytes output;
  size_t bytesUsed = 0;  // bytes of the stream up to and including the final block's last bit
};

// Decodes a raw DEFLATE stream into its blocks and symbols (RFC 1951), independently of the
// compressor's own tables.
DecodedStream DecodeStream(const Bytes& stream);

// --- A slow reference of the parse
// ------------------------------------------------------------------

struct ReferenceBlock {
  std::vector<Symbol> symbols;
  uint32_t coveredLength = 0;
};

// Runs the match search and the parse loops in their plainest form, step by step, with
// byte-by-byte comparisons and plain chains, and records each block's symbols where the
// compressor would end it. The block forms are not chosen here.
std::vector<ReferenceBlock> ReferenceParse(const Bytes& input, int32_t level);

// --- Inputs
// --------------------------------------------------------------------------------------------

Bytes RandomBytes(size_t count, uint64_t seed);
// Random bytes in which no three bytes in a row occur twice: every symbol is a literal.
Bytes RandomBytesWithoutRepeats(size_t count, uint64_t seed);
// A sequence of `count` chunks drawn at random from `kinds` random chunks of `chunkLength` bytes:
// after the first occurrences, nearly every symbol is a match.
Bytes ChunkedInput(size_t kinds, size_t chunkLength, size_t count, uint64_t seed);
// Pseudo-English text from a small vocabulary: compressible, with matches of many lengths.
Bytes SampleText(size_t count, uint64_t seed);
// Records with small integers, repeated tags and zero runs, like a program or a table.
Bytes SampleBinary(size_t count, uint64_t seed);

}  // namespace quorvex::testing
