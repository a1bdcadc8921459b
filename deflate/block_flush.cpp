/*
 * Closes a block: builds its codes, compares the stored, fixed and dynamic sizes, sends the
 * smallest form and prepares the record for the next block. Coded forms go through
 * EmitBlockSymbols, which replays the recorded symbols with whichever pair of trees it is given.
 * Alongside the bits really sent, a separate tally is kept from the predicted sizes, and the two
 * must agree after each block.
 */
#include "deflate/block_flush.h"

#include <algorithm>

#include "deflate/bit_output.h"
#include "deflate/huffman_trees.h"

namespace quorvex {

namespace {

// Bits rounded up to whole bytes, with the 3 block-header bits.
uint32_t BlockBytes(uint32_t bits) {
  // Adding 7 rounds up: 10 bits plus the header make 13, which take 2 bytes.
  return (bits + kBlockHeaderBits + 7) >> 3;
}

}  // namespace

uint32_t FinishBlock(DeflateCompressor& compressor, uint8_t* data, uint32_t coveredLength,
                     uint32_t finalBlock) {
  // The kind bits of a last group of fewer than 8 symbols.
  compressor.kindBytes[compressor.symbolCount / 8] = compressor.kindByte;

  // All three calls must come before the sizes are read, since the bit counts are gathered while
  // the codes are built and dynamicBits includes the tree header.
  MakeAlphabetCode(compressor, compressor.literalInfo);
  MakeAlphabetCode(compressor, compressor.distanceInfo);
  const int32_t lastIndex = PrepareLengthCode(compressor);

  const uint32_t dynamicBytes = BlockBytes(compressor.dynamicBits);
  const uint32_t fixedBytes = BlockBytes(compressor.fixedBits);
  const uint32_t best = std::min(fixedBytes, dynamicBytes);

  // Stored wins ties: 100 input bytes cost 104 and beat a coded form of 104.
  if (coveredLength + kStoredLengthBytes <= best && data != nullptr) {
    EmitBits(compressor, kBlockStored + finalBlock, kBlockHeaderBits);
    // Bits left over from the last block share the padding with the header: 6 of them plus 3
    // header bits round up to 2 bytes. Alignment leaves no loose bits, hence the 0 below.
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
    // With 5 loose bits and 100 added, the total of 108 gives 13 bytes and 4 loose bits.
    const uint32_t total = compressor.outputTallyBits + added + kBlockHeaderBits;
    compressor.outputTallyBytes += total >> 3;
    compressor.outputTallyBits = total & 7;
  }

  // Must run before the final alignment, which rounds bitsEmitted up while the tally still holds
  // its loose bits.
  if (compressor.outputTallyBits + 8 * compressor.outputTallyBytes != compressor.bitsEmitted) {
    SetFailure(compressor, kFailBadCompressedSize);
  }
  ResetBlock(compressor);
  if (finalBlock != 0) {
    AlignToByte(compressor);
    // Makes the shift below round up: 3 loose bits become 10 and count as one byte, while 0 become
    // 7 and add nothing.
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
  auto emitLiteral = [&](uint32_t i) {
    const TreeNode& node = literalCode[symbols[i]];
    writer.Emit(node.codeBits, node.bitLength);
  };
  uint32_t i = 0;
  while (i < count) {
    uint32_t kinds = *kindBytes++;
    const uint32_t groupEnd = std::min(i + 8, count);
    // A short last group can also have a zero kind byte, but fewer than eight symbols remain in
    // it, so it takes the loop below.
    if (kinds == 0 && groupEnd == i + 8) {
      // Eight literals: three codes of at most 15 bits fit between two settles.
      emitLiteral(i);
      emitLiteral(i + 1);
      emitLiteral(i + 2);
      writer.Settle();
      emitLiteral(i + 3);
      emitLiteral(i + 4);
      emitLiteral(i + 5);
      writer.Settle();
      emitLiteral(i + 6);
      emitLiteral(i + 7);
      writer.Settle();
      i = groupEnd;
      continue;
    }
    for (; i < groupEnd; ++i, kinds >>= 1) {
      // Settling once per symbol is enough: a match takes at most 15 + 5 + 15 + 13 = 48 bits,
      // exactly what the writer allows between settles.
      if ((kinds & 1) == 0) {
        emitLiteral(i);
        writer.Settle();
        continue;
      }
      const uint32_t b = symbols[i];
      const uint32_t lengthCode = compressor.lengthSymbol[b];
      const TreeNode& lengthNode = literalCode[kFirstLengthSymbol + lengthCode];
      writer.Emit(lengthNode.codeBits, lengthNode.bitLength);
      const uint32_t lengthExtra = kLengthExtraBits[lengthCode];
      if (lengthExtra != 0) {
        // The extra bits are the offset within the code's range: length 14 gives b = 11, and with
        // a floor of 10 the value 1 is sent in one bit.
        writer.Emit(b - static_cast<uint32_t>(compressor.lengthFloor[lengthCode]), lengthExtra);
      }
      // Distances are stored per match, not per symbol, so this pointer moves only here.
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
      writer.Settle();
    }
  }
  // Sent even when the block holds no symbols.
  writer.Emit(literalCode[kEndOfBlock].codeBits, literalCode[kEndOfBlock].bitLength);
  writer.Close();
}

}  // namespace quorvex
