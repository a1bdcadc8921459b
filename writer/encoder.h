// The codecs that compress an entry's data by a method other than deflate (bzip2, LZMA, xz,
// Zstandard), through the system's libraries, behind one interface: EncodeEntryData feeds an
// encoder the source piece by piece and writes what it makes. Each encoder lives in its own file,
// which CMake compiles only where its library is found; the method table (encode_entry.cpp)
// names the factories that were built.
#pragma once

#include <cstdint>
#include <memory>

namespace quorvex {

// What one encoder call did.
// Invariants: consumed <= the input offered; produced <= the room offered.
struct EncodeStep {
  uint32_t consumed = 0;
  uint32_t produced = 0;
  bool done = false;    // with `finish`: the stream is complete and all of it was produced
  bool failed = false;  // the codec failed (no memory); the entry cannot be written
};

class Encoder {
 public:
  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  virtual ~Encoder() = default;

  // Prepares a stream for one entry of about `sizeHint` bytes (the source's size, which lets a
  // codec size its window and tables to small entries; the output does not depend on it beyond
  // that). `level` is in the method's range (MethodLevels). False when the set-up fails.
  virtual bool Start(int level, uint64_t sizeHint) = 0;

  // Encodes from [in, in + inSize) into [out, out + outSize). The input not consumed is offered
  // again with more behind it. With `finish` no more input follows: the call then also flushes,
  // and reports `done` once the whole stream is out.
  virtual EncodeStep Encode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                            bool finish) = 0;
};

using EncoderFactory = std::unique_ptr<Encoder> (*)(uint16_t method);

std::unique_ptr<Encoder> MakeBzip2Encoder(uint16_t method);
std::unique_ptr<Encoder> MakeLzmaEncoder(uint16_t method);  // LZMA and xz
std::unique_ptr<Encoder> MakeZstandardEncoder(uint16_t method);

}  // namespace quorvex
