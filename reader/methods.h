// The compression methods the reader knows by number: their names, and the factory of their
// decoder where this build has one. The support check, the refusal message and the decoder that
// an entry stream starts all read this one table.
#pragma once

#include <cstdint>
#include <string>

#include "reader/decoder.h"

namespace quorvex {

struct MethodRow {
  uint32_t method = 0;
  const char* name = "";
  DecoderFactory makeDecoder = nullptr;  // null where this build cannot decode the method
};

// The row of `method`; null for a number no known tool uses.
const MethodRow* FindMethod(uint32_t method);

// True for the methods this build decodes: stored, deflated and Deflate64 always; bzip2, LZMA,
// Zstandard and xz where their libraries are built in.
bool IsSupportedMethod(uint32_t method);

// Plain words for a method this reader does not decode: "unsupported compression method 98
// (PPMd)", or without a name for a number no known tool uses.
std::string UnsupportedMethodReason(uint32_t method);

}  // namespace quorvex
