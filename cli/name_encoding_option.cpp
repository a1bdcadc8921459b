/*
 * Recognises the option and copies its value out; the encoding's name is not checked here.
 */
#include "cli/name_encoding_option.h"

namespace quorvex::cli {

std::optional<OptionAnswer> TakeNameEncoding(std::string_view command, std::string_view word,
                                             Arguments& arguments, std::string& encoding) {
  if (!MatchesValueOption(word, "", "--name-encoding")) return std::nullopt;
  const std::optional<std::string_view> value = arguments.Value(word, "", "--name-encoding");
  if (!value || value->empty()) {
    return OptionAnswer{true, UsageError(command, "--name-encoding needs an encoding")};
  }
  // The string is replaced, so when the option is repeated the last value counts.
  encoding = std::string(*value);
  return OptionAnswer{};
}

}  // namespace quorvex::cli
