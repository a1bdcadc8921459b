// The buffer every open File holds (file_state.h).
//
// A buffer is taken when a File opens and given back when it closes. The last one given back on
// a thread is kept for the next File that thread opens: a program that extracts thousands of small
// files then neither allocates nor clears a buffer per file. Its bytes are never read before
// being written, so it is not cleared.
#pragma once

#include <cstdint>
#include <memory>

namespace quorvex::platform {

// Large enough that header-sized calls rarely reach the kernel, small enough to stay far below
// the program's memory budget with a reader, a writer and a source open at once.
inline constexpr uint32_t kFileBufferSize = 64 * 1024;

class FileBuffer {
 public:
  FileBuffer()
      : bytes_(Spare() ? std::move(Spare())
                       : std::make_unique_for_overwrite<uint8_t[]>(kFileBufferSize)) {}
  ~FileBuffer() {
    if (bytes_ && !Spare()) Spare() = std::move(bytes_);
  }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  uint8_t* get() const { return bytes_.get(); }

 private:
  static std::unique_ptr<uint8_t[]>& Spare() {
    thread_local std::unique_ptr<uint8_t[]> spare;
    return spare;
  }
  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace quorvex::platform
