#include "writer/chunked_deflate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "writer/buffer_deflater.h"
#include "writer/entry_sealing.h"
#include "zipformat/chunk_table.h"
#include "zipformat/records.h"
#include "zipformat/worker_budget.h"

namespace quorvex {
namespace {

// Most content bytes a stored block carries (its LEN field), and its framing: the header byte
// (the 3 header bits padded to a byte, since a chunk begins byte-aligned), LEN and NLEN.
constexpr uint32_t kStoredBlockLimit = 0xFFFF;
constexpr uint32_t kStoredBlockFraming = 5;
// A stream with no content: one final block with the fixed codes and only the end-of-block code.
constexpr std::array<uint8_t, 2> kEmptyStream = {0x03, 0x00};

// The sample of a chunk's first bytes that the incompressibility test reads, and the order-0
// entropy (bits per byte) from which a chunk counts as incompressible. Random bytes give 7.997 on
// such a sample; text, code and machine code stay far below, and data that comes this close
// (compressed media, encrypted or already-compressed files) deflates by a fraction of a percent
// at most, at the full cost of the search.
constexpr size_t kEntropySample = size_t{64} << 10;
constexpr double kIncompressibleEntropy = 7.99;
// Samples of that size that must all look incompressible before a whole entry is stored untried.
constexpr uint64_t kSamples = 8;

// The most helpers one entry takes: beyond this the reading and writing on the calling thread
// bound the speed.
constexpr uint32_t kMostHelpers = 64;

uint64_t StoredSize(uint64_t size) {
  const uint64_t blocks = std::max<uint64_t>(1, (size + kStoredBlockLimit - 1) / kStoredBlockLimit);
  return size + blocks * kStoredBlockFraming;
}

bool LooksIncompressible(std::span<const uint8_t> input) {
  const std::span<const uint8_t> sample = input.first(std::min(input.size(), kEntropySample));
  if (sample.size() < kEntropySample) return false;
  std::array<uint32_t, 256> counts{};
  for (const uint8_t byte : sample)
    ++counts[byte];
  double entropy = 0;
  const double total = static_cast<double>(sample.size());
  for (const uint32_t count : counts) {
    if (count == 0) continue;
    const double p = count / total;
    entropy -= p * std::log2(p);
  }
  return entropy >= kIncompressibleEntropy;
}

// One chunk on its way: read in order, compressed by any thread, written in order.
struct Chunk {
  std::vector<uint8_t> input;
  DeflatedBytes output;
  bool last = false;
  bool claimed = false;
  bool done = false;
  bool failed = false;  // the compressor's consistency checks fired
  uint16_t flags = 0;   // the flag bits the compressor set for its level
};

// The chunk as stored blocks, the last of them final when the chunk is the stream's last.
void StoreChunk(Chunk& chunk) {
  const std::span<const uint8_t> input = chunk.input;
  chunk.output.clear();
  chunk.output.reserve(StoredSize(input.size()));
  size_t done = 0;
  do {
    const auto length =
        static_cast<uint32_t>(std::min<size_t>(input.size() - done, kStoredBlockLimit));
    const bool final = chunk.last && done + length == input.size();
    std::array<uint8_t, kStoredBlockFraming> framing{};
    framing[0] = final ? 1 : 0;
    zip::StoreLittleEndian(&framing[1], 2, length);
    zip::StoreLittleEndian(&framing[3], 2, static_cast<uint16_t>(~length));
    chunk.output.insert(chunk.output.end(), framing.begin(), framing.end());
    chunk.output.insert(chunk.output.end(), input.begin() + done, input.begin() + done + length);
    done += length;
  } while (done < input.size());
}

void CompressOne(Chunk& chunk, BufferDeflater& deflater) {
  if (!DeflatesEverything(deflater.level()) && LooksIncompressible(chunk.input)) {
    StoreChunk(chunk);
    return;
  }
  chunk.failed = !deflater.Compress(chunk.input, chunk.last, chunk.output, chunk.flags);
  if (!chunk.failed && chunk.output.size() >= StoredSize(chunk.input.size())) {
    chunk.flags = 0;
    StoreChunk(chunk);
  }
}

class ChunkPipeline {
 public:
  ChunkPipeline(ArchiveWriter& writer, int32_t level, uint32_t shift)
      : writer_(writer), level_(level), chunkSize_(uint32_t{1} << shift) {}

  ResultCode Run(EntryHeader& header, WorkerBudget* budget, ChunkSlots* slots, uint32_t shift) {
    const uint64_t expected =
        zip::chunk_table::ChunkCount(static_cast<uint64_t>(writer_.source.sourceSize), shift);
    // An entry of one chunk holds no more than its own content's size: it needs no slot, and the
    // many short entries of a tree do not meet at the slots' lock.
    slots_ = expected >= 2 ? slots : nullptr;
    // One chunk is compressed on this thread: a helper would only wait for it to be read.
    const uint32_t wanted =
        expected >= 2 ? static_cast<uint32_t>(std::min<uint64_t>(kMostHelpers, expected)) : 0;
    const uint32_t granted = budget != nullptr ? budget->Take(wanted) : 0;
    std::vector<std::thread> helpers;
    for (uint32_t i = 0; i < granted; ++i) {
      try {
        helpers.emplace_back([this] { Help(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; this thread works either way
      }
    }
    helpers_ = static_cast<uint32_t>(helpers.size());
    // Alone, this thread reads a chunk, compresses it and writes it: a chunk read ahead would
    // only wait. With helpers, one is being read and one may wait to be written while each helper
    // compresses one.
    window_ = helpers_ == 0 ? 1 : helpers_ + 2;
    // The helpers are joined on every way out; memory running out here fails the entry.
    ResultCode result = RESULT_WRITE_FAILED;
    try {
      result = Drive(header);
    } catch (...) {
      failed_ = true;  // only this thread writes it
    }
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    for (std::thread& helper : helpers)
      helper.join();
    if (budget != nullptr) budget->Give(granted);
    if (slots_ != nullptr) slots_->Give(held_);
    if (result != RESULT_OK || failed_) return result != RESULT_OK ? result : RESULT_CODEC_FAILED;
    if (writer_.source.readFailed || writer_.source.stopped) return RESULT_OK;
    // No chunk, or (a source that shrank while it was read) none that ended the stream: an empty
    // final block does, as part of the last chunk.
    if (sizes_.empty() || !endedStream_) {
      if (WriteEntryData(writer_, kEmptyStream.data(), kEmptyStream.size()) !=
          kEmptyStream.size()) {
        return RESULT_WRITE_FAILED;
      }
      if (sizes_.empty()) return RESULT_OK;
      sizes_.back() += static_cast<uint32_t>(kEmptyStream.size());
    }
    // An encrypted entry's chunks lie in encrypted bytes, which only the stream can take apart: it
    // gets no table.
    if (sizes_.size() >= 2 && writer_.source.encryption == nullptr) {
      header.chunkTable = zip::chunk_table::Encode({shift, std::move(sizes_)});
    }
    return RESULT_OK;
  }

 private:
  // The calling thread: reads the chunks, writes those at the head that are done, and compresses
  // like a helper when it has nothing else to do.
  ResultCode Drive(EntryHeader& header) {
    bool sourceEnded = false;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!chunks_.empty() && chunks_.front().done) {
        Chunk chunk = std::move(chunks_.front());
        chunks_.pop_front();
        lock.unlock();
        if (chunk.failed) failed_ = true;
        header.flags |= chunk.flags;
        const auto size = static_cast<uint32_t>(chunk.output.size());
        if (WriteEntryData(writer_, chunk.output.data(), size) != size) return RESULT_WRITE_FAILED;
        sizes_.push_back(size);
        endedStream_ = chunk.last;
        lock.lock();
        Recycle(std::move(chunk));
        continue;
      }
      if (sourceEnded && chunks_.empty()) return RESULT_OK;
      if (!sourceEnded && chunks_.size() < window_ && TakeRoom(lock)) {
        Chunk next = FreshChunk();
        lock.unlock();
        const bool last = Read(next);
        const bool stopped = writer_.source.readFailed || writer_.source.stopped;
        lock.lock();
        if (stopped) {
          Recycle(std::move(next));
          return RESULT_OK;  // the caller removes the entry
        }
        sourceEnded = last;
        if (next.input.empty()) {
          Recycle(std::move(next));
          continue;
        }
        next.last = last;
        Enqueue(std::move(next));
        continue;
      }
      // With helpers this thread only reads and writes: a chunk it compressed would hold up the
      // reading that keeps every helper busy.
      Chunk* chunk = helpers_ == 0 ? Claim() : nullptr;
      if (chunk != nullptr) {
        lock.unlock();
        CompressOne(*chunk, OwnDeflater());
        lock.lock();
        chunk->done = true;
        continue;
      }
      changed_.wait(lock);
    }
  }

  void Help() {
    std::unique_ptr<BufferDeflater> deflater;
    std::unique_lock lock(mutex_);
    for (;;) {
      Chunk* chunk = Claim();
      if (chunk == nullptr) {
        if (ending_) return;
        changed_.wait(lock);
        continue;
      }
      lock.unlock();
      // Nothing thrown may end the thread: memory running out fails the chunk, so the entry.
      try {
        if (!deflater) deflater = std::make_unique<BufferDeflater>(level_);
        CompressOne(*chunk, *deflater);
      } catch (...) {
        chunk->failed = true;
      }
      lock.lock();
      chunk->done = true;
      changed_.notify_all();
    }
  }

  // The calling thread's deflater: the writer's, kept from entry to entry.
  BufferDeflater& OwnDeflater() {
    if (!writer_.bufferDeflater || writer_.bufferDeflaterLevel != level_) {
      writer_.bufferDeflater = std::make_unique<BufferDeflater>(level_);
      writer_.bufferDeflaterLevel = level_;
    }
    return *writer_.bufferDeflater;
  }

  // Reads the next chunk's content on the calling thread, through the source's own reads, and
  // tells whether the source ended with it: it came out short, or it reached the size the source
  // announced and one byte more is not there (a byte that is begins the next chunk). So a chunk is
  // the last one exactly when no byte follows it, without reading the next one first.
  // A source shorter than a chunk gets room for its size and one byte more, where its end shows
  // without a second buffer; one that grows gets the whole chunk.
  bool Read(Chunk& chunk) {
    const int64_t announced = writer_.source.sourceSize;
    uint32_t room = chunkSize_;
    if (announced >= 0 && static_cast<uint64_t>(announced) < chunkSize_) {
      room = static_cast<uint32_t>(announced) + 1;
    }
    chunk.input.resize(room);
    uint32_t got = 0;
    if (carried_) {
      chunk.input[got++] = *carried_;
      carried_.reset();
    }
    while (got < chunkSize_) {
      if (got == room) {
        room = chunkSize_;
        chunk.input.resize(room);
      }
      const int32_t n = ReadEntrySource(writer_, chunk.input.data() + got, room - got);
      if (n <= 0) break;
      got += static_cast<uint32_t>(n);
    }
    chunk.input.resize(got);
    read_ += got;
    if (got < chunkSize_) return true;
    if (announced < 0 || read_ < static_cast<uint64_t>(announced)) return false;
    uint8_t next = 0;
    if (ReadEntrySource(writer_, &next, 1) <= 0) return true;
    carried_ = next;
    return false;
  }

  // Room for one more chunk: a spare's (it brings its slot), else a slot of the writer's, waited
  // for only when this entry holds no chunk at all (one that does makes progress without). Called
  // with `mutex_` held, through `lock`.
  bool TakeRoom(std::unique_lock<std::mutex>& lock) {
    if (slots_ == nullptr || !spares_.empty()) return true;
    if (!slots_->TryTake()) {
      if (!chunks_.empty()) return false;
      lock.unlock();
      slots_->Take();
      lock.lock();
    }
    ++held_;
    return true;
  }

  // Called with `mutex_` held.
  Chunk* Claim() {
    for (Chunk& chunk : chunks_) {
      if (!chunk.claimed) {
        chunk.claimed = true;
        return &chunk;
      }
    }
    return nullptr;
  }
  void Enqueue(Chunk chunk) {
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
  }
  Chunk FreshChunk() {
    Chunk chunk;
    if (!spares_.empty()) {
      chunk.input = std::move(spares_.back().input);
      chunk.output = std::move(spares_.back().output);
      spares_.pop_back();
    }
    return chunk;
  }
  // Keeps a written chunk's buffers for the next one (reused, they cost no new memory). A spare
  // keeps its slot of the writer's, unless another entry waits for one.
  void Recycle(Chunk chunk) {
    if (spares_.size() < window_ && (slots_ == nullptr || !slots_->Wanted())) {
      spares_.push_back(std::move(chunk));
      return;
    }
    if (slots_ == nullptr) return;
    slots_->Give(1);
    --held_;
  }

  ArchiveWriter& writer_;
  const int32_t level_;
  const uint32_t chunkSize_;
  uint32_t helpers_ = 0;
  uint32_t window_ = 2;  // chunks read and not yet written
  std::mutex mutex_;
  std::condition_variable changed_;  // a chunk was queued or done, or the work ends
  std::deque<Chunk> chunks_;         // in stream order; references stay valid as it changes
  std::vector<Chunk> spares_;        // written chunks whose buffers the next ones reuse
  bool ending_ = false;
  bool failed_ = false;
  std::vector<uint32_t> sizes_;  // compressed size of each chunk written
  bool endedStream_ = false;     // the last chunk written was the stream's last
  // The writer's slots, and how many this entry holds: one per chunk in flight or spare (only
  // the calling thread counts them).
  ChunkSlots* slots_ = nullptr;
  uint32_t held_ = 0;
  uint64_t read_ = 0;               // content bytes read into chunks
  std::optional<uint8_t> carried_;  // a byte read past a chunk, the next chunk's first
};

}  // namespace

bool LooksIncompressibleThroughout(EntrySource& source) {
  const auto size = static_cast<uint64_t>(source.sourceSize);
  if (source.sourceSize < 0 || size < kSamples * kEntropySample) return false;
  if (source.wholeBytes) {
    for (uint64_t k = 0; k < kSamples; ++k) {
      if (!LooksIncompressible(source.wholeBytes->subspan(size * k / kSamples))) return false;
    }
    return true;
  }
  if (source.sourceFile == nullptr) return false;
  platform::File& file = *source.sourceFile;
  std::vector<uint8_t> sample(kEntropySample);
  bool incompressible = true;
  for (uint64_t k = 0; k < kSamples && incompressible; ++k) {
    uint32_t got = 0;
    if (!file.SeekTo(size * k / kSamples)) return false;
    while (got < sample.size()) {
      const platform::Transfer read =
          file.Read(sample.data() + got, static_cast<uint32_t>(sample.size()) - got);
      if (!read.ok || read.count == 0) break;
      got += read.count;
    }
    incompressible = got == sample.size() && LooksIncompressible(sample);
  }
  return file.SeekTo(0) && incompressible;
}

bool DeflatesInChunks(const EntrySource& source) {
  return source.options != nullptr && source.options->chunked && source.sourceSize >= 0;
}

uint32_t ChunkShiftFor(uint64_t size, int32_t level) {
  uint32_t shift = level >= kNearOptimalLevel ? kNearOptimalChunkShift : kChunkShift;
  while (shift < zip::chunk_table::kLargestShift &&
         zip::chunk_table::ChunkCount(size, shift) > zip::chunk_table::kMostChunks) {
    ++shift;
  }
  return shift;
}

ResultCode DeflateEntryInChunks(ArchiveWriter& writer, EntryHeader& header) {
  const int32_t level = writer.source.options->level;
  const uint32_t shift = ChunkShiftFor(static_cast<uint64_t>(writer.source.sourceSize), level);
  const EntryOptions& options = *writer.source.options;
  // An entry of several chunks is long: in a job's output in memory it would fill the memory the
  // output may hold before moving to its file anyway.
  if (zip::chunk_table::ChunkCount(static_cast<uint64_t>(writer.source.sourceSize), shift) >= 2) {
    writer.output.ExpectLongEntry(static_cast<uint64_t>(writer.source.sourceSize));
  }
  ChunkPipeline pipeline(writer, level, shift);
  return pipeline.Run(header, options.chunkHelpers, options.chunkSlots, shift);
}

}  // namespace quorvex
