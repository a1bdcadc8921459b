// Entries' content on standard output: `quorvex extract -p` and its short form `quorvex cat`.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_support.h"
#include "cli/passwords.h"
#include "quorvex/reader.h"

namespace quorvex::cli {

// Whether `entry` is one of those `patterns` name (its stored name, or a glob over the stored or
// the cleaned name); every entry when there are no patterns. Marks in `matched` (one flag per
// pattern), when given, each pattern that selects it.
bool Selected(const std::vector<std::string>& patterns, const Entry& entry,
              std::vector<bool>* matched = nullptr);

// Where an entry of cleaned name `cleanedName` lands below the extraction folder: '/' between its
// components, empty and "." components gone, control characters as '_' (extract.cpp says why).
std::string LandingPath(std::string_view cleanedName);

// Writes the content of the entries of `archive` that `patterns` select (files only, in archive
// order) to standard output, and nothing else: every message goes to standard error. An entry
// whose CRC-32 turns out wrong has all but its last piece written (as a pipe cannot take bytes
// back) and is reported. `options` opens the archive; encrypted entries are read with the password
// of `password` (asked on the terminal when none is chosen). Returns the exit status.
int WriteEntriesToStandardOutput(const std::string& archive,
                                 const std::vector<std::string>& patterns, Verbosity verbosity,
                                 const Options& options, const PasswordSource& password);

}  // namespace quorvex::cli
