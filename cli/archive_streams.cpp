#include "cli/archive_streams.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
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
