// Helpers shared by the test suites: scratch folders, whole files, and running programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary directory, removed with everything in it when the
// object goes. With `enter`, it is also the current directory for the object's lifetime.
class ScratchDir {
 public:
  explicit ScratchDir(bool enter = true);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
  bool entered_;
};

Bytes ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

// Deterministic pseudo-random bytes.
Bytes RandomBytes(size_t count, uint32_t seed);

// A relative path of exactly `length` bytes of `letter`, in components of at most 201 bytes (every
// file system takes 255) joined by '/'.
std::string NestedName(size_t length, char letter);

struct ProcessResult {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `command` through /bin/sh in `directory`, capturing standard output and error.
ProcessResult RunShell(const std::string& command, const std::filesystem::path& directory);

// True when a program of that name is on PATH.
bool HaveProgram(const std::string& name);

// The built `quorvex` program.
std::filesystem::path QuorvexProgram();
// Its path quoted for a shell command line.
std::string QuorvexCommand();

// Little-endian readers for checking records byte by byte.
uint16_t Le16(const Bytes& bytes, size_t offset);
uint32_t Le32(const Bytes& bytes, size_t offset);

}  // namespace quorvex::test
