#include "cli/archive_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/read_ahead_input.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvex::cli {

namespace fs = std::filesystem;

bool IsStreamTarget(const std::string& archive) {
  if (archive == "-" || archive == "/dev/stdout") return true;
  std::error_code error;
  const fs::file_status status = fs::status(archive, error);
  if (error || !fs::exists(status)) return false;
  return !fs::is_regular_file(status) && !fs::is_directory(status);
}

std::shared_ptr<StreamTarget> StreamTarget::Open(const std::string& archive) {
  auto target = std::make_shared<StreamTarget>();
  if (archive == "-" || archive == "/dev/stdout") {
    // An archive's bytes would only garble a terminal.
#ifdef _WIN32
    if (_isatty(_fileno(stdout)) != 0) return nullptr;
#else
    if (isatty(STDOUT_FILENO) == 1) return nullptr;
#endif
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the archive's bytes as they are
#endif
    target->file_ = stdout;
    target->standardOutput_ = true;
    return target;
  }
  target->owned_ = target->file_ = std::fopen(archive.c_str(), "wb");
  if (target->file_ == nullptr) return nullptr;
  return target;
}

StreamTarget::~StreamTarget() {
  if (owned_ != nullptr) std::fclose(owned_);
}

bool StreamTarget::Write(std::span<const std::byte> bytes) {
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file_);
  written_ += written;
  return written == bytes.size();
}

bool StreamTarget::Finish() {
  bool ok = std::fflush(file_) == 0;
  if (owned_ != nullptr) {
    ok = std::fclose(owned_) == 0 && ok;
    owned_ = nullptr;
  }
  return ok;
}

namespace {

// Standard input, read by its descriptor (binary on Windows): each read gives what has come, and
// no lock of the C library's stream is held while a read waits (ReadAheadInput waits on a thread
// that the program may leave behind when it ends).
class StandardInput final : public ForwardInput {
 public:
  static constexpr int kPipeSize = 1 << 20;

  StandardInput() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#elif defined(F_SETPIPE_SZ)
    // A pipe of 64 KiB makes its writer wait for every 64 KiB read; a larger one (as large as
    // the system lets a user make it) lets the writer run ahead. Harmless where it is refused.
    fcntl(STDIN_FILENO, F_SETPIPE_SZ, kPipeSize);
#endif
  }
  std::optional<size_t> Read(std::span<std::byte> into) override {
    const size_t asked = std::min<size_t>(into.size(), size_t{1} << 30);
    for (;;) {
#ifdef _WIN32
      const int read = _read(0, into.data(), static_cast<unsigned>(asked));
#else
      const ssize_t read = ::read(STDIN_FILENO, into.data(), asked);
      if (read < 0 && errno == EINTR) continue;
#endif
      if (read < 0) return std::nullopt;
      return static_cast<size_t>(read);
    }
  }
};

// A stream kept whole in an unnamed temporary file, read back at any offset.
class SpooledInput final : public RandomAccessInput {
 public:
  explicit SpooledInput(std::FILE* file, uint64_t size) : file_(file), size_(size) {}
  ~SpooledInput() override { std::fclose(file_); }
  uint64_t Size() override { return size_; }
  std::optional<size_t> ReadAt(uint64_t offset, std::span<std::byte> into) override {
#ifdef _WIN32
    if (_fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0) return std::nullopt;
#else
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return std::nullopt;
#endif
    const size_t read = std::fread(into.data(), 1, into.size(), file_);
    if (read < into.size() && std::ferror(file_)) return std::nullopt;
    return read;
  }

 private:
  std::FILE* file_;
  uint64_t size_;
};

bool StandardInputIsFile() {
#ifdef _WIN32
  return false;
#else
  std::error_code error;
  return fs::is_regular_file(fs::status("/dev/stdin", error));
#endif
}

}  // namespace

bool ReadsStreamFromStandardInput(const std::string& archive) {
  return archive == "-" && !StandardInputIsFile();
}

std::string ArchivePath(const std::string& archive) {
  return archive == "-" ? std::string("/dev/stdin") : archive;
}

std::shared_ptr<ForwardInput> StandardInputStream() {
  return std::make_shared<ReadAheadInput>(std::make_shared<StandardInput>());
}

Status OpenArchiveOperand(Reader& reader, const std::string& archive, Options options) {
  std::error_code error;
  if (!ReadsStreamFromStandardInput(archive)) {
    return reader.Open(fs::absolute(ArchivePath(archive), error), std::move(options));
  }
  std::FILE* spool = std::tmpfile();
  if (spool == nullptr) return Status(Result::kNoFile, "no temporary file for standard input");
  StandardInput input;
  std::vector<std::byte> piece(size_t{1} << 20);
  uint64_t size = 0;
  for (;;) {
    const std::optional<size_t> read = input.Read(piece);
    if (!read) {
      std::fclose(spool);
      return Status(Result::kNoFile, "standard input cannot be read");
    }
    if (*read == 0) break;
    if (std::fwrite(piece.data(), 1, *read, spool) != *read) {
      std::fclose(spool);
      return Status(Result::kNoFile, "standard input cannot be kept in a temporary file");
    }
    size += *read;
  }
  return reader.Open(std::make_shared<SpooledInput>(spool, size), std::move(options));
}

std::vector<std::string> ReadNamesFromStandardInput(bool nullSeparated) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  const char separator = nullSeparated ? '\0' : '\n';
  std::vector<std::string> names;
  std::string name;
  const auto take = [&] {
    if (!nullSeparated && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    name.clear();
  };
  for (int c; (c = std::getc(stdin)) != EOF;) {
    if (static_cast<char>(c) == separator) {
      take();
    } else {
      name.push_back(static_cast<char>(c));
    }
  }
  take();
  return names;
}

}  // namespace quorvex::cli
