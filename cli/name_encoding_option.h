// --name-encoding ENC, which the reading commands (extract, list, test) share: the code page of
// the names an archive stores without the UTF-8 flag that are not valid UTF-8. Without it the
// library chooses one per archive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_support.h"

namespace quorvex::cli {

// The option's lines in a command's help, a literal so that the help text can take it in.
#define QUORVEX_NAME_ENCODING_HELP                                                              \
  "      --name-encoding=ENC  read names stored without the UTF-8 flag (and not valid UTF-8)\n" \
  "                 in ENC: CP932, CP936, CP949, CP950, CP866, KOI8-R, CP1251, CP1252,\n"       \
  "                 ISO-8859-2, ... any encoding the system knows; without it, one is\n"        \
  "                 chosen per archive among code page 437 and those common ones\n"

// Takes `word` when it is the option, its value into `encoding`. Return values: none - `word` is
// another option; else the answer for ReadCommandWords (a usage error for an empty value).
std::optional<OptionAnswer> TakeNameEncoding(std::string_view command, std::string_view word,
                                             Arguments& arguments, std::string& encoding);

}  // namespace quorvex::cli
