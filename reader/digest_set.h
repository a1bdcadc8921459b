// A set of 64-bit digests in one flat table: open addressing with linear probing, at most three
// quarters full. It costs 11 to 21 bytes a digest, where a node-based set costs about 40 with its
// allocations, which is what keeps the paths of a 70,000-entry extraction within the memory
// budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace quorvex {

class DigestSet {
 public:
  bool Contains(uint64_t digest) const {
    if (size_ == 0) return false;
    const uint64_t key = Key(digest);
    for (size_t slot = Home(key, mask_);; slot = (slot + 1) & mask_) {
      if (slots_[slot] == key) return true;
      if (slots_[slot] == kEmpty) return false;
    }
  }

  // False when the table cannot grow (out of memory); the set is then unchanged.
  bool Insert(uint64_t digest) {
    if ((size_ + 1) * 4 > capacity() * 3 && !Grow()) return false;
    if (Place(slots_.get(), mask_, Key(digest))) ++size_;
    return true;
  }

 private:
  static constexpr uint64_t kEmpty = 0;
  static constexpr size_t kFirstCapacity = 64;

  // 0 marks an empty slot, so digest 0 is kept as 1: the two then count as one digest, which only
  // ever adds a match, never loses one.
  static uint64_t Key(uint64_t digest) { return digest == kEmpty ? 1 : digest; }
  static size_t Home(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }
  size_t capacity() const { return slots_ ? mask_ + 1 : 0; }

  // Puts `key` in the table unless it is there; true when it was added.
  static bool Place(uint64_t* slots, size_t mask, uint64_t key) {
    for (size_t slot = Home(key, mask);; slot = (slot + 1) & mask) {
      if (slots[slot] == key) return false;
      if (slots[slot] == kEmpty) {
        slots[slot] = key;
        return true;
      }
    }
  }

  bool Grow() {
    const size_t grown = slots_ ? capacity() * 2 : kFirstCapacity;
    std::unique_ptr<uint64_t[]> slots(new (std::nothrow) uint64_t[grown]());
    if (!slots) return false;
    for (size_t slot = 0; slot < capacity(); ++slot) {
      if (slots_[slot] != kEmpty) Place(slots.get(), grown - 1, slots_[slot]);
    }
    slots_ = std::move(slots);
    mask_ = grown - 1;
    return true;
  }

  std::unique_ptr<uint64_t[]> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace quorvex
