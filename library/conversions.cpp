#include "library/conversions.h"

#include "platform/text.h"
#include "zipformat/time_conversion.h"

namespace quorvex::library {

std::string Utf8Path(const std::filesystem::path& path) {
  return platform::Utf8FromPath(path);
}

std::filesystem::path Resolve(const std::filesystem::path& base,
                              const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  std::error_code error;
  const std::filesystem::path from = base.empty() ? std::filesystem::current_path(error) : base;
  return (from / path).lexically_normal();
}

Result PublicResult(ResultCode code) {
  // RESULT_SIZE_MISMATCH is the writer's internal way of saying a stored copy fell short.
  return code == RESULT_SIZE_MISMATCH ? Result::kWriteFailed : static_cast<Result>(code);
}

std::string_view Describe(ResultCode code) {
  switch (code) {
    case RESULT_OK:
      return "ok";
    case RESULT_NO_FILE:
      return "cannot open the file";
    case RESULT_WRITE_FAILED:
      return "write failed";
    case RESULT_BAD_LOCAL_HEADER:
      return "bad or unreadable entry header";
    case RESULT_EXTRA_UNREADABLE:
      return "unreadable extra field";
    case RESULT_WRONG_PASSWORD:
      return "encrypted with a password";
    case RESULT_BAD_ARGUMENTS:
      return "bad arguments";
    case RESULT_EARLIER_FAILURE:
      return "refused after an earlier failure";
    case RESULT_ALREADY_CLOSED:
      return "already closed";
    case RESULT_SIZE_MISMATCH:
      return "write failed";
    case RESULT_WRONG_HANDLE_KIND:
      return "wrong handle kind";
    case RESULT_BAD_STATE:
      return "not open";
    case RESULT_SEEK_FAILED:
      return "cannot position the file";
    case RESULT_CODEC_FAILED:
      return "data corrupt or CRC-32 mismatch";
  }
  return "unknown failure";
}

Status StatusFrom(ResultCode code, std::string_view what) {
  if (code == RESULT_OK) return {};
  return Status(PublicResult(code), std::string(what) + ": " + std::string(Describe(code)));
}

std::chrono::system_clock::time_point TimePoint(platform::FileTime time) {
  const auto ticks = static_cast<int64_t>(time) - kUnixEpochAsFileTime;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>(ticks)));
}

platform::FileTime FileTimeOf(std::filesystem::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(
          system.time_since_epoch())
          .count();
  return static_cast<platform::FileTime>(ticks + kUnixEpochAsFileTime);
}

}  // namespace quorvex::library
