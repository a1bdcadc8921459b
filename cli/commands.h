// The archive commands of the quorvex program. Each takes the words after its name and returns
// the exit status (command_support.h).
#pragma once

#include <span>

namespace quorvex::cli {

int RunCreate(std::span<char* const> words);
int RunExtract(std::span<char* const> words);
int RunList(std::span<char* const> words);
int RunTest(std::span<char* const> words);
// Entries' content to standard output (entry_output.h).
int RunCat(std::span<char* const> words);
// cli/edit.cpp: the commands that change an archive.
int RunAdd(std::span<char* const> words);
int RunDelete(std::span<char* const> words);
int RunRename(std::span<char* const> words);
int RunComment(std::span<char* const> words);
int RunMerge(std::span<char* const> words);

}  // namespace quorvex::cli
