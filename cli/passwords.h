// Where the archive commands take a password from: a file (its first line), a file descriptor
// (for scripts), the terminal without echo (asked twice when creating), or, for the habits of
// other tools, the command line itself, with a warning that other users see it there. A password
// is read a byte at a time straight into a Password (wiped memory), never printed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_support.h"
#include "quorvex/options.h"
#include "quorvex/reader.h"

namespace quorvex::cli {

struct PasswordSource {
  std::optional<std::string> file;  // --password-file FILE
  std::optional<int> descriptor;    // --password-fd N
  std::optional<Password> given;    // -P PASSWORD
  bool Chosen() const { return file || descriptor || given; }
};

// The help lines of the password options.
inline constexpr std::string_view kPasswordOptionsHelp =
    "      --password-file FILE  read the password from the first line of FILE\n"
    "      --password-fd N       read the password from the first line of file descriptor N\n"
    "  -P, --password PASSWORD   the password itself (other users can see it in the process\n"
    "                            list: prefer the others, or the prompt on the terminal)\n";

// `usage` with the password options' lines in place of its "%PASSWORD%".
std::string WithPasswordHelp(std::string_view usage);

// Takes one of the password options, with its value from `arguments`; `known` false for any other
// word. The text of -P is overwritten in the process's arguments once it is copied.
OptionAnswer ReadPasswordOption(std::string_view command, std::string_view word,
                                Arguments& arguments, PasswordSource& source);

// Whether a prompt can be shown: the process has a terminal.
bool CanPrompt();

// The password from `source`, or, when none was chosen, from the terminal (asked twice with
// `confirm`, which must agree). None after a failure, which has been reported ("quorvex COMMAND:
// ..."); `empty` passwords are refused with `refuseEmpty`.
std::optional<Password> ObtainPassword(std::string_view command, const PasswordSource& source,
                                       bool confirm, bool refuseEmpty);

// Gives `reader` the password of `source`; when none was chosen and `needed` (an entry to read is
// encrypted), the one asked on the terminal, where there is one (without, the encrypted entries
// fail as a wrong password would). False when the chosen source fails (reported).
bool GivePassword(std::string_view command, const PasswordSource& source, bool needed,
                  Reader& reader);

}  // namespace quorvex::cli
