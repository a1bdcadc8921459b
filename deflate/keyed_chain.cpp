#include "deflate/keyed_chain.h"

#include <algorithm>
#include <iterator>

#include "deflate/packed_links.h"

namespace quorvex {

namespace {

// keyBytes: a Load64 masked to the key.
inline uint32_t KeyHash(uint64_t keyBytes) {
  return static_cast<uint32_t>((keyBytes * 0x9E37'79B9'7F4A'7C15) >> (64 - kKeyHashBits));
}

// The keyed chain pays for its upkeep (keying every position, and a half window again after a
// gap) only where the searches walk a few chain steps per position while holding a match of 4
// bytes or more: those are the steps it can pass over. Once on, it is kept down to a lower rate,
// since starting afresh keys a half window.
constexpr uint32_t kKeyedStepsPerPosition = 4;
constexpr uint32_t kKeptStepsPerPosition = 2;
// Positions counted before the rate is trusted, and how often it is looked at again.
constexpr uint32_t kLeastPositionsCounted = 4096;
constexpr uint32_t kDecisionSpan = 4096;

static_assert(sizeof(KeyedChain::links) % 16 == 0 && sizeof(KeyedChain::heads) % 16 == 0,
              "SlideTable works on whole 16-byte chunks");

// Adds the positions [from, to) to the keyed chain, with their hash-chain ranks.
void KeyPositions(KeyedChain& chain, const uint8_t* window, const uint64_t* chainLinks,
                  uint32_t from, uint32_t to) {
  const uint64_t keyMask = KeyMask(chain.keyLength);
  for (uint32_t position = from; position < to; ++position) {
    const uint32_t slot = position & kWindowMask;
    // The position before this one in its hash chain: the lowest lane of its link.
    const uint32_t before = static_cast<uint32_t>(chainLinks[slot]) & kLaneMask;
    chain.hashChainRanks[slot] =
        static_cast<uint16_t>(chain.hashChainRanks[before & kWindowMask] + 1);
    const uint32_t hash = KeyHash(Load64(window + position) & keyMask);
    const uint32_t previous = chain.heads[hash];
    chain.links[slot] = LinkAfter(chain.links, previous);
    chain.heads[hash] = static_cast<uint16_t>(position);
  }
}

}  // namespace

void KeyedChain::Reset() {
  coveredFrom = 0;
  coveredTo = 0;
  stepsSinceSlide = {};
  stepsBeforeSlide = {};
  sinceSlideFrom = 0;
  positionsBeforeSlide = 0;
  decidedUntil = 0;
  chosenKeyLength = 0;
}

// Decided from the steps counted over the last half window or so.
void KeyedChain::Decide(uint32_t cursor) {
  const uint32_t positions = cursor - std::min(cursor, sinceSlideFrom) + positionsBeforeSlide;
  const uint64_t steps = uint64_t{stepsSinceSlide.quad} + stepsBeforeSlide.quad;
  const uint64_t longSteps = uint64_t{stepsSinceSlide.oct} + stepsBeforeSlide.oct;
  const uint32_t current = chosenKeyLength;
  const uint32_t rate = current != 0 ? kKeptStepsPerPosition : kKeyedStepsPerPosition;
  uint32_t key = 0;
  if (positions >= kLeastPositionsCounted && steps >= uint64_t{positions} * rate) {
    // The oct key once 40% of the steps or more are taken holding 8 bytes or more: a chain of
    // 8-byte agreements is so much shorter that it pays even then. A key in use is kept until
    // the share has moved well past that, since a new key keys a half window again.
    const uint64_t needed = current == kOctKey    ? steps * 3 / 10
                            : current == kQuadKey ? steps * 9 / 20
                                                  : steps * 2 / 5;
    key = longSteps >= needed ? kOctKey : kQuadKey;
  }
  chosenKeyLength = key;
  decidedUntil = cursor + kDecisionSpan;
}

// The range only ever grows at the top, so a range that no longer reaches the floor, or another
// key, starts afresh.
void KeyedChain::MakeReady(const uint8_t* window, const uint64_t* chainLinks, uint32_t cursor,
                           uint32_t limit, uint32_t key) {
  const uint32_t floor = std::max(limit, 1u);
  const bool contiguous = keyLength == key && coveredFrom <= floor && coveredTo >= floor;
  const uint32_t from = contiguous ? coveredTo : floor;
  if (!contiguous) {
    std::fill(std::begin(heads), std::end(heads), 0);
    coveredFrom = floor;
    keyLength = key;
  }
  KeyPositions(*this, window, chainLinks, from, cursor + 1);
  coveredTo = cursor + 1;
}

void KeyedChain::Slide(uint32_t cursor) {
  // The chain steps counted so far become the earlier half's.
  const uint32_t slidFrom = cursor + kHalfWindow;
  stepsBeforeSlide = stepsSinceSlide;
  positionsBeforeSlide = slidFrom - std::min(slidFrom, sinceSlideFrom);
  stepsSinceSlide = {};
  sinceSlideFrom = cursor;
  decidedUntil = 0;  // decide afresh with the new counts
  if (coveredTo > kHalfWindow) {
    SlideTable(links, sizeof links);
    SlideTable(heads, sizeof heads);
    coveredFrom = SlidPosition(coveredFrom);
    coveredTo -= kHalfWindow;
  } else {
    // Nothing keyed stays in the window; the next use starts afresh.
    coveredFrom = 0;
    coveredTo = 0;
  }
}

}  // namespace quorvex
