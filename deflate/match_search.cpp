#include "deflate/match_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "deflate/bit_output.h"
#include "deflate/block_flush.h"
#include "deflate/huffman_trees.h"
#include "deflate/keyed_chain.h"
#include "deflate/packed_links.h"

namespace quorvex {

namespace {

static_assert(sizeof(DeflateCompressor::chainStarts) % 16 == 0 &&
                  sizeof(DeflateCompressor::chainLinks) % 16 == 0,
              "SlideTable works on whole 16-byte chunks");

// Inserts position into the chains and returns the previous position with the same hash (the
// candidate). hash is the rolling hash, kept in a register by the caller. The new link, also left
// in link, holds the candidate and the candidate's own three nearest predecessors.
inline uint32_t InsertPosition(DeflateCompressor& compressor, uint32_t& hash, uint32_t position,
                               uint64_t& link) {
  hash = ((hash << kHashShift) ^ compressor.inputWindow[position + 2]) & kHashMask;
  const uint32_t candidate = compressor.chainStarts[hash];
  link = LinkAfter(compressor.chainLinks, candidate);
  compressor.chainLinks[position & kWindowMask] = link;
  compressor.chainStarts[hash] = static_cast<uint16_t>(position);
  // The next insertion is almost always position + 1: fetch the link it will extend while this
  // position is searched. Only a hint; a wrong guess costs nothing but the fetch.
  const uint32_t nextHash =
      ((hash << kHashShift) ^ compressor.inputWindow[(position + 3) & (kWindowSize - 1)]) &
      kHashMask;
  __builtin_prefetch(&compressor.chainLinks[compressor.chainStarts[nextHash] & kWindowMask]);
  return candidate;
}

inline uint32_t InsertPosition(DeflateCompressor& compressor, uint32_t& hash, uint32_t position) {
  uint64_t link;
  return InsertPosition(compressor, hash, position, link);
}

// The hash that inserting position completes: its first two bytes.
inline uint32_t StartHash(const DeflateCompressor& compressor, uint32_t position) {
  return ((uint32_t{compressor.inputWindow[position]} << kHashShift) ^
          compressor.inputWindow[position + 1]) &
         kHashMask;
}

// Length of the match between scan and match, whose first three bytes are known to agree:
// the first offset from 3 on where they differ, at most 258. Reads offsets 3..258 only: 16 bytes
// at a time with SSE2 (offsets 3..258 are sixteen such chunks), otherwise 8.
inline uint32_t MatchLength(const uint8_t* scan, const uint8_t* match) {
#if defined(__SSE2__)
  for (uint32_t offset = kMinMatch; offset < kMaxMatch; offset += sizeof(__m128i)) {
    const __m128i equal =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + offset)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(match + offset)));
    const auto differs = static_cast<uint32_t>(_mm_movemask_epi8(equal)) ^ 0xFFFF;
    if (differs != 0) {
      return std::min(offset + static_cast<uint32_t>(std::countr_zero(differs)), kMaxMatch);
    }
  }
  return kMaxMatch;
#else
  for (uint32_t offset = kMinMatch; offset < kMaxMatch; offset += sizeof(uint64_t)) {
    const uint64_t difference = Load64(scan + offset) ^ Load64(match + offset);
    if (difference != 0) {
      uint32_t length;
      if constexpr (std::endian::native == std::endian::little) {
        length = offset + static_cast<uint32_t>(std::countr_zero(difference)) / 8;
      } else {
        length = offset;
        while (scan[length] == match[length])
          ++length;
      }
      return std::min(length, kMaxMatch);
    }
  }
  return kMaxMatch;
#endif
}
static_assert(kMinMatch + 32 * sizeof(uint64_t) == kMaxMatch + 1 &&
                  kMinMatch + 16 * 16 == kMaxMatch + 1,
              "the last 8-byte or 16-byte chunk ends at offset 258");

uint8_t* BlockData(DeflateCompressor& compressor) {
  return compressor.blockOrigin >= 0 ? compressor.inputWindow + compressor.blockOrigin : nullptr;
}

uint32_t BlockSpan(const DeflateCompressor& compressor, uint32_t cursor) {
  return cursor - static_cast<uint32_t>(compressor.blockOrigin);
}

// Ends the input's last block. A chunk that the stream continues after gets a block that is not
// final, then an empty stored block: that aligns the output to a byte at a block boundary (the
// stored block's header bits, padding, LEN 0 and NLEN 0xFFFF), where the next chunk begins.
uint32_t FinishLastBlock(DeflateCompressor& compressor, uint32_t cursor) {
  if (!compressor.continuesStream) {
    return FinishBlock(compressor, BlockData(compressor), BlockSpan(compressor, cursor), 1);
  }
  FinishBlock(compressor, BlockData(compressor), BlockSpan(compressor, cursor), 0);
  EmitBits(compressor, kBlockStored, kBlockHeaderBits);
  EmitStoredBlock(compressor, nullptr, 0);
  return compressor.bitsEmitted / 8;
}

}  // namespace

void PrepareMatcher(DeflateCompressor& compressor, int32_t level, uint16_t* flagWord) {
  if (level < kMinLevel || level > kMaxLevel) SetFailure(compressor, kFailBadPackLevel);
  std::fill(std::begin(compressor.chainStarts), std::end(compressor.chainStarts), 0);

  // A level outside 1..8 runs with the nearest valid row; the entry fails in any case.
  const LevelTuning& row = kLevelTuning[std::clamp(level, kMinLevel, kMaxLevel)];
  compressor.lazyLimit = row.lazyLimit;
  compressor.chainCutLength = row.chainCutLength;
  compressor.stopLength = row.stopLength;
  compressor.chainBudget = row.chainBudget;

  if (flagWord != nullptr) {
    if (level <= 2) {
      *flagWord |= kFlagFastCompression;
    } else if (level >= kMaxLevel) {
      *flagWord |= kFlagMaximumCompression;
    }
  }

  compressor.keyedChain.Reset();

  compressor.cursor = 0;
  compressor.blockOrigin = 0;
  // The first read asks for the whole window.
  const int32_t count = compressor.pullInput(compressor, compressor.inputWindow, kWindowSize);
  if (count <= 0) {
    compressor.inputExhausted = true;
    compressor.bytesAhead = 0;
    return;
  }
  compressor.bytesAhead = static_cast<uint32_t>(count);
  compressor.inputExhausted = false;
  if (compressor.bytesAhead < kMinLookahead) SlideAndRead(compressor);
  compressor.rollingHash = StartHash(compressor, 0);
}

namespace {

// The lanes of a packed link that the walk may still examine: those before the first one at or
// below its limit (the chain is newest first, so every later one is older still and, past that
// point, may be left over from an earlier chain or entry), at most budget of them.
struct LaneGroup {
  uint64_t lanes;  // the link with every lane past the examined ones cleared
  uint32_t count;  // 0..4
};

// limits: the limit of each lane, in the same packed form as the link (a lane is examined only
// when it is above its limit).
inline LaneGroup ExaminedLanes(uint64_t link, uint64_t limits, uint32_t budget) {
  uint32_t count;
#if defined(__SSE2__) && defined(__x86_64__)
  // Saturating subtraction leaves zero exactly in the lanes at or below their limits; the four
  // unused upper lanes are zero as well, which bounds the count at 4. Bit 8 (the first unused
  // lane) is set in so that the compiler sees a nonzero mask and drops its zero case.
  const __m128i above = _mm_subs_epu16(_mm_cvtsi64_si128(static_cast<int64_t>(link)),
                                       _mm_cvtsi64_si128(static_cast<int64_t>(limits)));
  const auto stops =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())));
  count = static_cast<uint32_t>(std::countr_zero(stops | 0x100)) / 2;
#else
  count = 0;
  while (count < 4 && Lane(link, count) > Lane(limits, count)) {
    ++count;
  }
#endif
  count = std::min(count, budget);
  static constexpr uint64_t kKeep[5] = {0, 0xFFFF, 0xFFFF'FFFF, 0xFFFF'FFFF'FFFF, ~uint64_t{0}};
  return {link & kKeep[count], count};
}

// A lane in the packed form of a link.
inline uint64_t InAllLanes(uint32_t value) {
  return uint64_t{value} * 0x0001'0001'0001'0001;
}

// Which lanes of group agree with the scan on the two bytes that end the best match so far and
// on the first two bytes (bit i for lane i); lanes past the examined ones never count.
[[gnu::always_inline]] inline uint32_t AgreeingLanes(const uint8_t* window, const LaneGroup& group,
                                                     uint32_t best, uint16_t scanEnd,
                                                     uint16_t scanStart) {
  uint32_t hits = 0;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    const uint32_t c = Lane(group.lanes, lane);
    const bool agrees = Load16(window + c + best - 1) == scanEnd && Load16(window + c) == scanStart;
    hits |= static_cast<uint32_t>(agrees) << lane;
  }
  return hits & ((1u << group.count) - 1);
}

// Brings the keyed chain up to the cursor (KeyedChain::MakeReady). The search inlined into the
// parse loops calls this local function rather than the member itself: with the member's six
// arguments at both call sites the parse loop around them compiled slower, even on input that
// never keys (bench/deflate_bench shows it).
[[gnu::noinline]] void MakeKeyedChainReady(DeflateCompressor& compressor, uint32_t cursor,
                                           uint32_t limit, uint32_t keyLength) {
  compressor.keyedChain.MakeReady(compressor.inputWindow, compressor.chainLinks, cursor, limit,
                                  keyLength);
}

// What one search compares candidates with, and the best match it holds.
struct Scan {
  const uint8_t* window;
  const uint8_t* bytes;  // window + cursor
  uint32_t cursor;
  uint32_t best;   // the best match length so far (heldLength at first)
  uint32_t stop;   // a match this long ends the search
  uint16_t start;  // the first two bytes
  uint16_t end;    // the two bytes that end the best match so far
};

// Examines one candidate; true when the search is to end (a match of stop).
[[gnu::always_inline]] inline bool Examine(DeflateCompressor& compressor, Scan& scan,
                                           uint32_t candidate) {
  const uint8_t* match = scan.window + candidate;
  // The two bytes that end the best match so far, then the first two bytes.
  if (Load16(match + scan.best - 1) != scan.end || Load16(match) != scan.start) return false;
  const uint32_t length = MatchLength(scan.bytes, match);
  if (scan.cursor + length > kWindowSize - 1) [[unlikely]] {
    SetFailure(compressor, kFailWildScan);
  }
  if (length <= scan.best) return false;
  compressor.matchSource = candidate;
  scan.best = length;
  if (scan.best >= scan.stop) return true;
  scan.end = Load16(scan.bytes + scan.best - 1);
  return false;
}

// The rest of a search along the keyed chain, once the best match is at least as long as the key:
// only candidates whose first best + 1 bytes agree with the scan can win, and those are all on
// the keyed chain of the scan's key, in the same newest-first order. A candidate that agrees on
// the key has the scan's three-byte hash, so it lies on the plain chain too, and the ranks tell
// how many steps down: the walk examines it exactly when the plain walk would, that is when it is
// above limit (the first candidate is admitted at limit) and fewer than budget steps down from
// the first candidate. The lanes are settled in groups of four, as in the plain walk; an entry
// whose key differs from the scan's (a hash collision) is passed over. examinedDown: the oldest
// candidate the plain walk examined (the cursor when none), after stepsBefore steps. Returns the
// best match length; kept out of line so that the plain walk stays as tight as it is.
[[gnu::noinline]] uint32_t WalkKeyedChain(DeflateCompressor& compressor, Scan scan,
                                          uint32_t candidate, uint32_t limit, uint32_t budget,
                                          uint32_t examinedDown, StepTally tally,
                                          uint32_t stepsBefore) {
  const KeyedChain& keyedChain = compressor.keyedChain;
  const uint64_t keyMask = KeyMask(keyedChain.keyLength);
  const uint64_t scanKey = Load64(scan.bytes);
  const uint16_t firstRank = keyedChain.hashChainRanks[candidate & kWindowMask];
  const uint64_t floors = InAllLanes(candidate == limit ? limit - 1 : limit);
  const auto agreesOnKey = [&](uint32_t position) {
    return ((Load64(scan.window + position) ^ scanKey) & keyMask) == 0;
  };
  const auto stepsDown = [&](uint32_t position) -> uint32_t {
    return static_cast<uint16_t>(firstRank - keyedChain.hashChainRanks[position & kWindowMask]);
  };
  uint32_t steps = stepsBefore;
  uint64_t link = keyedChain.links[scan.cursor & kWindowMask];
  // Chain positions fall strictly, so no walk passes more than a half window of them; the count
  // of groups only guards that.
  for (uint32_t groups = kHalfWindow / 4 + 1; groups != 0; --groups) {
    const LaneGroup group = ExaminedLanes(link, floors, 4);
    // As in the plain walk, the next group's link is asked for first.
    const uint32_t last = Lane(link, kLastLane);
    const uint64_t nextLink = keyedChain.links[last & kWindowMask];
    uint32_t hits = AgreeingLanes(scan.window, group, scan.best, scan.end, scan.start);
    bool done = false;
    while (hits != 0) {
      const uint32_t next = Lane(group.lanes, static_cast<uint32_t>(std::countr_zero(hits)));
      hits &= hits - 1;
      if (next >= examinedDown || !agreesOnKey(next)) continue;
      const uint32_t down = stepsDown(next);
      if (down >= budget) {
        steps = budget;
        done = true;
        break;
      }
      steps = std::max(steps, down);
      done = Examine(compressor, scan, next);
      tally.Note(scan.best, down);
      if (done) break;
    }
    if (done || group.count < 4) break;
    // The walk also ends once the budget is spent, which the group's last lane tells when it
    // lies on the scan's chain.
    if (last < examinedDown && agreesOnKey(last)) {
      const uint32_t down = stepsDown(last);
      if (down >= budget) {
        steps = budget;
        break;
      }
      steps = std::max(steps, down);
    }
    link = nextLink;
  }
  compressor.keyedChain.CountSteps(tally, steps);
  return scan.best;
}

// The body of SearchChain, inlined into the parse loops. With keyed true (the lazy parse, whose
// chains hold every position behind the cursor) a long walk may go on along the keyed chains.
template <bool keyed>
[[gnu::always_inline]] inline uint32_t SearchChainInline(DeflateCompressor& compressor,
                                                         uint32_t candidate) {
  const uint32_t cursor = compressor.cursor;
  uint32_t chain = compressor.chainBudget;
  const uint32_t limit = cursor > kMaxDistance ? cursor - kMaxDistance : 0;
  if (compressor.heldLength >= compressor.chainCutLength) chain >>= 2;
  if (cursor > kWindowSize - kMinLookahead) [[unlikely]] {
    // Cannot happen while the window slides at 65274; a comparison here could leave the window,
    // so the (already failed) entry goes on without a match.
    SetFailure(compressor, kFailInsufficientLookahead);
    return compressor.heldLength;
  }
  if (candidate >= cursor) [[unlikely]] {
    // Cannot happen: chains hold only positions behind the cursor. Only the first candidate is
    // checked: every later one is older than the one before it.
    SetFailure(compressor, kFailNoFuture);
    return compressor.heldLength;
  }

  const uint8_t* window = compressor.inputWindow;
  Scan scan{window,
            window + cursor,
            cursor,
            compressor.heldLength,
            compressor.stopLength,
            Load16(window + cursor),
            Load16(window + cursor + compressor.heldLength - 1)};
  const uint32_t budget = chain;

  // Once the best match is as long as the key, the walk may go on along the keyed chain, where
  // recent searches have walked long enough for it to pay (KeyedChain::KeyLengthAt). A stop of at
  // least kOctKey means at least 8 valid bytes ahead, so the scan's key is all real input.
  const uint32_t keyLength =
      keyed && scan.stop >= kOctKey ? compressor.keyedChain.KeyLengthAt(cursor) : 0;
  StepTally tally(scan.best);
  if (keyLength != 0 && scan.best >= keyLength) {
    MakeKeyedChainReady(compressor, cursor, limit, keyLength);
    return WalkKeyedChain(compressor, scan, candidate, limit, budget, cursor, tally, 0);
  }

  // The chain in groups of four: the candidate and its three nearest predecessors first, then the
  // four packed in the link of the last of them, and so on. The walk examines candidates newest
  // first and ends on a chain entry at or below limit (the first candidate is admitted by the
  // caller, up to 32506 back), or after chain candidates, the first one included. Within a group
  // the lanes are settled together, and only candidates whose first two bytes and the two bytes
  // that end the best match so far agree are examined one by one; a candidate that fails that
  // test cannot beat the best match, even one found later in the group.
  uint64_t link = LinkAfter(compressor.chainLinks, candidate);
  uint64_t limits = InAllLanes(limit) & ~uint64_t{kLaneMask};  // the first candidate is admitted
  const uint64_t chainLimits = InAllLanes(limit);
  for (;;) {
    const LaneGroup group = ExaminedLanes(link, limits, chain);
    // The next group's link is asked for before this group's candidates are compared: the walk
    // waits on these loads, one after another, and a mispredicted comparison would otherwise
    // delay the next one. The load is harmless when the walk ends here.
    const uint64_t nextLink = compressor.chainLinks[Lane(link, kLastLane) & kWindowMask];
    uint32_t hits = AgreeingLanes(window, group, scan.best, scan.end, scan.start);
    bool stopped = false;
    while (hits != 0) {
      const uint32_t lane = static_cast<uint32_t>(std::countr_zero(hits));
      hits &= hits - 1;
      stopped = Examine(compressor, scan, Lane(group.lanes, lane));
      if constexpr (keyed) tally.Note(scan.best, budget - chain);
      if (stopped) break;
    }
    if (stopped || group.count < 4 || chain <= 4) break;
    chain -= 4;
    if (keyLength != 0 && scan.best >= keyLength) {
      MakeKeyedChainReady(compressor, cursor, limit, keyLength);
      return WalkKeyedChain(compressor, scan, candidate, limit, budget, Lane(link, kLastLane),
                            tally, budget - chain);
    }
    link = nextLink;
    limits = chainLimits;
  }
  if constexpr (keyed) compressor.keyedChain.CountSteps(tally, budget - chain + 4);
  return scan.best;
}

// The lazy parse's question at a position where no match is held (heldLength below 3): could a
// search from the candidate find a match? False only when it certainly cannot, which is the common
// answer on data that does not compress; true sends the parse to the full search.
//
// It settles the search's first group exactly as SearchChainInline would, including the caller's
// own test, folded into the first lane's limit: the candidate is admitted when it is nonzero and
// at most 32506 bytes back, that is above max(limit, 1) - 1. With no lane agreeing on its two
// pairs of bytes and no second group to walk (fewer than four lanes examined, or a budget of at
// most four, which a held length below the cut length leaves whole), the search would return
// heldLength, so no match of 3 or more; and without an admitted candidate there is no search at
// all. The test has no branch on whether a candidate exists, which on such data is close to a
// coin toss. link: the cursor's link, as the insertion just made it (the candidate in its lowest
// lane), so that the test waits on no load of its own.
[[gnu::always_inline]] inline bool FirstGroupMayMatch(const DeflateCompressor& compressor,
                                                      uint64_t link, uint32_t cursor,
                                                      uint32_t heldLength) {
  const uint32_t limit = cursor > kMaxDistance ? cursor - kMaxDistance : 0;
  // limit in every lane but the first, which holds max(limit, 1) - 1.
  const uint64_t limits = InAllLanes(limit) - (limit != 0 ? 1 : 0);
  const LaneGroup group = ExaminedLanes(link, limits, compressor.chainBudget);
  const uint8_t* window = compressor.inputWindow;
  const uint32_t hits = AgreeingLanes(
      window, group, heldLength, Load16(window + cursor + heldLength - 1), Load16(window + cursor));
  return hits != 0 || (group.count == 4 && compressor.chainBudget > 4);
}

}  // namespace

uint32_t SearchChain(DeflateCompressor& compressor, uint32_t candidate) {
  return SearchChainInline<false>(compressor, candidate);
}

bool SlideAndRead(DeflateCompressor& compressor) {
  bool slid = false;
  do {
    uint32_t room = kWindowSize - compressor.bytesAhead - compressor.cursor;
    if (compressor.cursor >= kSlideThreshold) {
      std::memcpy(compressor.inputWindow, compressor.inputWindow + kHalfWindow, kHalfWindow);
      compressor.matchSource -= kHalfWindow;
      compressor.cursor -= kHalfWindow;
      compressor.blockOrigin -= static_cast<int32_t>(kHalfWindow);
      SlideTable(compressor.chainStarts, sizeof compressor.chainStarts);
      SlideTable(compressor.chainLinks, sizeof compressor.chainLinks);
      compressor.keyedChain.Slide(compressor.cursor);
      room += kHalfWindow;
      slid = true;
    }
    if (compressor.inputExhausted) return slid;
    if (room < 2) SetFailure(compressor, kFailNoRoom);
    const int32_t count = compressor.pullInput(
        compressor, compressor.inputWindow + compressor.cursor + compressor.bytesAhead, room);
    // 0 or -1 ends the input; a callback never returns another negative count.
    if (count <= 0) {
      compressor.inputExhausted = true;
    } else {
      compressor.bytesAhead += static_cast<uint32_t>(count);
    }
  } while (compressor.bytesAhead < kMinLookahead && !compressor.inputExhausted);
  return slid;
}

// Tops up the lookahead between symbols. The parse loops keep the cursor and the bytes ahead in
// locals; the record is brought up to date around the call, and a candidate held across a slide
// moves with the window exactly as the chain entries do.
inline void KeepLookahead(DeflateCompressor& compressor, uint32_t& cursor, uint32_t& bytesAhead,
                          uint32_t& candidate) {
  if (bytesAhead >= kMinLookahead) return;
  compressor.cursor = cursor;
  compressor.bytesAhead = bytesAhead;
  if (SlideAndRead(compressor)) candidate = SlidPosition(candidate);
  cursor = compressor.cursor;
  bytesAhead = compressor.bytesAhead;
}

uint32_t GreedyParse(DeflateCompressor& compressor) {
  const uint8_t* window = compressor.inputWindow;
  uint32_t hash = compressor.rollingHash;
  uint32_t cursor = compressor.cursor;
  uint32_t bytesAhead = compressor.bytesAhead;
  uint32_t candidate = 0;
  uint32_t foundLength = 0;  // below 3 except between a search and the match it sends
  compressor.heldLength = kMinMatch - 1;
  const uint32_t lazyLimit = compressor.lazyLimit;

  while (bytesAhead != 0) {
    if (bytesAhead >= kMinMatch) candidate = InsertPosition(compressor, hash, cursor);
    if (candidate != 0 && cursor - candidate <= kMaxDistance) {
      if (compressor.stopLength > bytesAhead) compressor.stopLength = bytesAhead;
      compressor.cursor = cursor;
      foundLength = std::min(SearchChainInline<false>(compressor, candidate), bytesAhead);
    }
    compressor.cursor = cursor;
    bool flush;
    if (foundLength >= kMinMatch) {
      flush = TallyMatch(compressor, cursor - compressor.matchSource, foundLength - kMinMatch);
      bytesAhead -= foundLength;
      if (foundLength <= lazyLimit && bytesAhead >= kMinMatch) {
        for (uint32_t i = 1; i < foundLength; ++i) {
          candidate = InsertPosition(compressor, hash, ++cursor);
        }
        ++cursor;
      } else {
        cursor += foundLength;
        hash = StartHash(compressor, cursor);
      }
      foundLength = 0;
    } else {
      flush = TallyLiteral(compressor, window[cursor]);
      --bytesAhead;
      ++cursor;
    }
    if (flush) {
      FinishBlock(compressor, BlockData(compressor), BlockSpan(compressor, cursor), 0);
      compressor.blockOrigin = static_cast<int32_t>(cursor);
    }
    KeepLookahead(compressor, cursor, bytesAhead, candidate);
  }
  compressor.cursor = cursor;
  compressor.bytesAhead = bytesAhead;
  compressor.rollingHash = hash;
  return FinishLastBlock(compressor, cursor);
}

uint32_t LazyParse(DeflateCompressor& compressor) {
  if (compressor.compressionLevel <= kLastGreedyLevel) return GreedyParse(compressor);

  const uint8_t* window = compressor.inputWindow;
  uint32_t hash = compressor.rollingHash;
  uint32_t cursor = compressor.cursor;
  uint32_t bytesAhead = compressor.bytesAhead;
  uint32_t candidate = 0;
  bool literalPending = false;  // the byte before the cursor is still to be sent
  uint32_t foundLength = kMinMatch - 1;
  const uint32_t lazyLimit = compressor.lazyLimit;

  while (bytesAhead != 0) {
    uint64_t link;  // the candidate and its three nearest predecessors
    if (bytesAhead >= kMinMatch) {
      candidate = InsertPosition(compressor, hash, cursor, link);
    } else {
      link = LinkAfter(compressor.chainLinks, candidate);
    }
    const uint32_t heldLength = foundLength;
    const uint32_t heldSource = compressor.matchSource;
    compressor.heldLength = heldLength;
    foundLength = kMinMatch - 1;
    // With nothing held, the search's first group is settled first: when it shows that the
    // search cannot find a match, the search is spared.
    if ((heldLength >= kMinMatch || FirstGroupMayMatch(compressor, link, cursor, heldLength)) &&
        candidate != 0 && heldLength < lazyLimit && cursor - candidate <= kMaxDistance) {
      if (compressor.stopLength > bytesAhead) compressor.stopLength = bytesAhead;
      compressor.cursor = cursor;
      foundLength = std::min(SearchChainInline<true>(compressor, candidate), bytesAhead);
      if (foundLength == kMinMatch && cursor - compressor.matchSource > kFarLength3Distance) {
        foundLength = kMinMatch - 1;
      }
    }
    compressor.cursor = cursor;

    if (heldLength >= kMinMatch && foundLength <= heldLength) {
      // Send the held match, which starts at cursor - 1.
      const uint32_t insertBound = cursor + bytesAhead - kMinMatch;
      const bool flush = TallyMatch(compressor, cursor - 1 - heldSource, heldLength - kMinMatch);
      bytesAhead -= heldLength - 1;
      for (uint32_t i = 2; i < heldLength; ++i) {
        ++cursor;
        if (cursor <= insertBound) candidate = InsertPosition(compressor, hash, cursor);
      }
      ++cursor;
      foundLength = kMinMatch - 1;
      literalPending = false;
      if (flush) {
        FinishBlock(compressor, BlockData(compressor), BlockSpan(compressor, cursor), 0);
        compressor.blockOrigin = static_cast<int32_t>(cursor);
      }
    } else if (literalPending) {
      if (TallyLiteral(compressor, window[cursor - 1])) {
        // The block ends before the byte at the cursor.
        FinishBlock(compressor, BlockData(compressor), BlockSpan(compressor, cursor), 0);
        compressor.blockOrigin = static_cast<int32_t>(cursor);
      }
      ++cursor;
      --bytesAhead;
    } else {
      literalPending = true;
      ++cursor;
      --bytesAhead;
    }

    KeepLookahead(compressor, cursor, bytesAhead, candidate);
  }
  compressor.cursor = cursor;
  compressor.bytesAhead = bytesAhead;
  compressor.rollingHash = hash;
  if (literalPending) TallyLiteral(compressor, window[cursor - 1]);  // no flush: the block ends
  return FinishLastBlock(compressor, cursor);
}

}  // namespace quorvex
