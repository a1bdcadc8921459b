// Names kept in order for the messages about them, at the cost of their bytes: one after another
// in blocks, each ended by a NUL (which no entry name holds), read back in the same order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::cli {

class NameList {
 public:
  void Add(std::string_view name) {
    // A block is never grown past its first capacity, so no block is ever copied.
    if (blocks_.empty() || blocks_.back().size() + name.size() + 1 > blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlockBytes, name.size() + 1));
    }
    blocks_.back().append(name).push_back('\0');
  }

  // The names from the first, one per call to Next.
  class Cursor {
   public:
    explicit Cursor(const NameList& list) : list_(list) {}
    // The next name; empty past the last.
    std::string_view Next() {
      while (block_ < list_.blocks_.size() && at_ == list_.blocks_[block_].size()) {
        ++block_;
        at_ = 0;
      }
      if (block_ == list_.blocks_.size()) return {};
      const std::string& block = list_.blocks_[block_];
      const size_t end = block.find('\0', at_);
      const std::string_view name(block.data() + at_, end - at_);
      at_ = end + 1;
      return name;
    }

   private:
    const NameList& list_;
    size_t block_ = 0;
    size_t at_ = 0;
  };

 private:
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  std::vector<std::string> blocks_;
};

}  // namespace quorvex::cli
