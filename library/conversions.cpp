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

Status StatusFrom(ResultCode code, std::string_view what) {
  return StatusFrom(Failure{code, {}}, what);
}

Status StatusFrom(const Failure& failure, std::string_view what) {
  if (failure.ok()) return {};
  return Status(PublicResult(failure.code), std::string(what) + ": " + failure.Words());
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
