#include "deflate/block_flush.h"

#include <algorithm>

#include "deflate/bit_output.h"
#include "deflate/huffman_trees.h"

namespace quorvex {

namespace {

// Bits rounded up to whole bytes, with the 3 block-header bits.
uint32_t BlockBytes(uint32_t bits) {
  return (bits + kBlockHeaderBits + 7) >> 3;
}

}  // namespace

uint32_t FinishBlock(DeflateCompressor& compressor, uint8_t* data, uint32_t coveredLength,
                     uint32_t finalBlock) {
  // The kind bits of a last group of fewer than 8 symbols.
  compressor.kindBytes[compressor.kindByteCount] = compressor.kindByte;

  MakeAlphabetCode(compressor, compressor.literalInfo);
  MakeAlphabetCode(compressor, compressor.distanceInfo);
  const int32_t lastIndex = PrepareLengthCode(compressor);

  const uint32_t dynamicBytes = BlockBytes(compressor.dynamicBits);
  const uint32_t fixedBytes = BlockBytes(compressor.fixedBits);
  const uint32_t best = std::min(fixedBytes, dynamicBytes);

  if (coveredLength + kStoredLengthBytes <= best && data != nullptr) {
    EmitBits(compressor, kBlockStored + finalBlock, kBlockHeaderBits);
    compressor.outputTallyBytes +=
        BlockBytes(compressor.outputTallyBits) + kStoredLengthBytes + coveredLength;
    compressor.outputTallyBits = 0;
    EmitStoredBlock(compressor, data, coveredLength);
  } else {
    uint32_t added;
    if (fixedBytes == best) {
      EmitBits(compressor, kBlockFixed + finalBlock, kBlockHeaderBits);
      EmitBlockSymbols(compressor, compressor.fixedLiteralTree, compressor.fixedDistanceTree);
      added = compressor.fixedBits;
    } else {
      EmitBits(compressor, kBlockDynamic + finalBlock, kBlockHeaderBits);
      EmitTreeHeader(compressor, compressor.literalInfo.highestUsed + 1,
                     compressor.distanceInfo.highestUsed + 1, lastIndex + 1);
      EmitBlockSymbols(compressor, compressor.adaptiveLiteralTree, compressor.adaptiveDistanceTree);
      added = compressor.dynamicBits;
    }
    const uint32_t total = compressor.outputTallyBits + added + kBlockHeaderBits;
    compressor.outputTallyBytes += total >> 3;
    compressor.outputTallyBits = total & 7;
  }

  if (compressor.outputTallyBits + 8 * compressor.outputTallyBytes != compressor.bitsEmitted) {
    SetFailure(compressor, kFailBadCompressedSize);
  }
  ResetBlock(compressor);
  if (finalBlock != 0) {
    AlignToByte(compressor);
    compressor.outputTallyBits += 7;
  }
  return (compressor.outputTallyBits >> 3) + compressor.outputTallyBytes;
}

void EmitBlockSymbols(DeflateCompressor& compressor, const TreeNode* literalCode,
                      const TreeNode* distanceCode) {
  BlockBitWriter writer(compressor);
  const uint8_t* symbols = compressor.symbolBytes;
  const uint16_t* distances = compressor.distances;
  const uint8_t* kindBytes = compressor.kindBytes;
  const uint32_t count = compressor.symbolCount;
  uint32_t kinds = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if ((i & 7) == 0) kinds = *kindBytes++;
    const uint32_t b = symbols[i];
    if ((kinds & 1) == 0) {
      writer.Emit(literalCode[b].codeBits, literalCode[b].bitLength);
    } else {
      const uint32_t lengthCode = compressor.lengthSymbol[b];
      const TreeNode& lengthNode = literalCode[kFirstLengthSymbol + lengthCode];
      writer.Emit(lengthNode.codeBits, lengthNode.bitLength);
      const uint32_t lengthExtra = kLengthExtraBits[lengthCode];
      if (lengthExtra != 0) {
        writer.Emit(b - static_cast<uint32_t>(compressor.lengthFloor[lengthCode]), lengthExtra);
      }
      const uint32_t d = *distances++;
      const uint32_t distanceSymbol = DistanceCode(compressor, d);
      if (distanceSymbol >= kDistanceSymbols) [[unlikely]] {
        SetFailure(compressor, kFailBadDistanceCode);
      }
      writer.Emit(distanceCode[distanceSymbol].codeBits, distanceCode[distanceSymbol].bitLength);
      const uint32_t distanceExtra = kDistanceExtraBits[distanceSymbol];
      if (distanceExtra != 0) {
        writer.Emit(d - static_cast<uint32_t>(compressor.distanceFloor[distanceSymbol]),
                    distanceExtra);
      }
    }
    writer.Settle();
    kinds >>= 1;
  }
  writer.Emit(literalCode[kEndOfBlock].codeBits, literalCode[kEndOfBlock].bitLength);
  writer.Close();
}

}  // namespace quorvex
