#!/usr/bin/env python3
"""Writes the compressor fuzzer's seeds into fuzz/corpus/deflate/.

The first byte of an input picks the level (1 + byte % 8) and, with its top bit set, small reads.
The seeds are long enough and repetitive enough for the searches to walk long chains, which is
where the compressor takes its fast paths: words sharing long prefixes and records with counters
(the keyed walk on 8 bytes), letters from a small alphabet (on 4 bytes), those letters followed by
words (the key changes within the input), and a short text. Deterministic; run from anywhere.
"""
import os
import random

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "deflate")
WORDS = ["alpha", "alphabet", "alpine", "alpaca", "altitude", "alter", "always", "also",
         "value", "valid", "valve", "vanish"]


def save(name, level_byte, text):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([level_byte]) + text.encode())


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(20261216)
    words = "".join(rng.choice(WORDS) + rng.choice(" ,.;") + rng.choice("abcdefgh")
                    for _ in range(7000))
    save("words-level8", 7, words)
    save("words-level7-small-reads", 0x80 | 6, words[:30000])
    records = "".join("value_%07d;" % (i * 37 % 1000003) for i in range(4000))
    save("records-level8", 7, records)
    save("text-level6", 5, "The quick brown fox jumps over the lazy dog. " * 200)
    letters = "".join(rng.choice("abcdef") for _ in range(50000))
    save("letters-level8", 7, letters)
    save("letters-then-words-level8", 7, letters[:30000] + words[:30000])


if __name__ == "__main__":
    main()
