// What the public API's implementation shares: paths as UTF-8 for messages, results between the
// internal table and the public enum, and times.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/time.h"
#include "quorvex/status.h"
#include "zipformat/result_code.h"

namespace quorvex::library {

// A path in UTF-8, for messages and names.
std::string Utf8Path(const std::filesystem::path& path);

// `path` taken from `base` when relative (an empty base is the current directory).
std::filesystem::path Resolve(const std::filesystem::path& base, const std::filesystem::path& path);

// The internal result as the public one (the table's values are the same).
Result PublicResult(ResultCode code);
// The public form of a failure: Status{result, what + ": " + its words}, or ok for a success.
Status StatusFrom(const Failure& failure, std::string_view what);
// As above for a result that carries no detail: the code's own words.
Status StatusFrom(ResultCode code, std::string_view what);

std::chrono::system_clock::time_point TimePoint(platform::FileTime time);
platform::FileTime FileTimeOf(std::filesystem::file_time_type time);

}  // namespace quorvex::library
