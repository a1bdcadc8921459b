/*
 * Gives tests their scratch folders, whole-file reads and writes, repeatable data and shell runs.
 * A ScratchDir owns its folder from construction to destruction and, when entered, moves the whole
 * process into it, so nested ones must end in reverse order. RunShell builds on a second,
 * unentered ScratchDir to collect a command's output. File helpers throw on failure, while cleanup
 * ignores errors.
 */
#include "tests/support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tests/support/os_support.h"

namespace quorvex::test {
namespace fs = std::filesystem;

ScratchDir::ScratchDir(bool enter) : entered_(enter) {
  path_ = fs::canonical(MakeUniqueDirectory(fs::temp_directory_path(), "quorvex-test-"));
  if (entered_) {
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Step out first, since Windows won't delete a folder that is some process's current directory.
  if (entered_) fs::current_path(previous_, ignored);
  // Read-only files and folders made by a test must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Rights are added before the iterator advances, which is when it opens this folder to
    // descend.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

Bytes ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteFileText(const fs::path& path, const std::string& text) {
  WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  for (uint8_t& byte : bytes)
    byte = static_cast<uint8_t>(generator());
  return bytes;
}

std::string NestedName(size_t length, char letter) {
  constexpr size_t kComponent = 200;
  std::string name;
  // The strict comparison leaves at least one letter for the tail, so no name ends in '/'. For
  // 450: two rounds add 201 each, then 48 letters follow; 201 stays a single component.
  while (length - name.size() > kComponent + 1)
    name += std::string(kComponent, letter) + "/";
  name += std::string(length - name.size(), letter);
  return name;
}

ProcessResult RunShell(const std::string& command, const fs::path& directory) {
  // The captures live outside `directory`, so a test can compare its tree exactly.
  const ScratchDir captures(false);
  const fs::path outFile = captures / "stdout";
  const fs::path errFile = captures / "stderr";
  // The parentheses make the redirections cover every part of a compound command, and the empty
  // input keeps a prompting program from waiting.
  const std::string full = "cd '" + directory.string() + "' && ( " + command + " ) >'" +
                           outFile.string() + "' 2>'" + errFile.string() + "' </dev/null";
  ProcessResult result;
  result.exitStatus = ExitStatusOfSystem(std::system(full.c_str()));
  const auto slurp = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  result.out = slurp(outFile);
  result.err = slurp(errFile);
  return result;
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

fs::path QuorvexProgram() {
  return QUORVEX_CLI_PATH;
}

std::string QuorvexCommand() {
  return "'" + QuorvexProgram().string() + "'";
}

uint16_t Le16(const Bytes& bytes, size_t offset) {
  // The shift binds before the OR: bytes 34 12 (hex) give 0x1234. at() throws when the field runs
  // past the end.
  return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

uint32_t Le32(const Bytes& bytes, size_t offset) {
  return Le16(bytes, offset) | static_cast<uint32_t>(Le16(bytes, offset + 2)) << 16;
}

}  // namespace quorvex::test
