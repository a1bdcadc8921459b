/*
 * Stateless helpers that turn paths, result codes and times into the forms the public API hands
 * out, and file times back into ticks. Both time functions count in 100 ns ticks and shift by the
 * same epoch constant.
 */
#include "library/conversions.h"

#include <algorithm>
#include <limits>

#include "platform/text.h"
#include "zipformat/time_conversion.h"

namespace quorvex::library {

std::string Utf8Path(const std::filesystem::path& path) {
  return platform::Utf8FromPath(path);
}

std::filesystem::path Resolve(const std::filesystem::path& base,
                              const std::filesystem::path& path) {
  // An absolute path is returned as given, without the normalization a joined one gets.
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
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  using Clock = std::chrono::system_clock::duration;
  // A time the clock cannot hold (an archive's NTFS block may say anything) is held at the
  // clock's end, never wrapped.
  constexpr int64_t kLatest = std::chrono::duration_cast<Ticks>(Clock::max()).count();
  constexpr int64_t kEarliest = std::chrono::duration_cast<Ticks>(Clock::min()).count();
  // Capping first keeps a value above the int64_t maximum from turning negative in the cast.
  const auto capped = static_cast<int64_t>(
      std::min<uint64_t>(time, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
  // Clamping in ticks comes before the cast to the clock's unit, which may multiply: with a
  // nanosecond clock the limit is 92,233,720,368,547,758 ticks, and 100 times that still fits in
  // 64 bits.
  const int64_t ticks = std::clamp(capped - kUnixEpochAsFileTime, kEarliest, kLatest);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<Clock>(Ticks(ticks)));
}

platform::FileTime FileTimeOf(std::filesystem::file_time_type time) {
  // The file clock's epoch varies by platform, so the time passes through the system clock, which
  // counts from 1970.
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(
          system.time_since_epoch())
          .count();
  return static_cast<platform::FileTime>(ticks + kUnixEpochAsFileTime);
}

}  // namespace quorvex::library
