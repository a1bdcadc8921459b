/*
 * Turns the password options into a Password and hands it to a reader. ReadPasswordOption only
 * records in a PasswordSource what the command line named; no file is opened and no prompt shown
 * until ObtainPassword acts on that record, called directly or through GivePassword. Files,
 * descriptors and the POSIX terminal share ReadSecretLine, while the Windows console has a loop of
 * its own because it delivers UTF-16. Both platform branches define the same helpers, so the code
 * after them needs no conditionals.
 */
#include "cli/passwords.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace quorvex::cli {
namespace {

// Longest password taken: more than any passphrase, and a file that is no password file stops
// being read soon.
constexpr size_t kLongestPassword = 4096;

void Complain(std::string_view command, std::string_view problem) {
  // The views need not end in a NUL, so each is printed with its length as the precision.
  std::fprintf(stderr, "quorvex %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
               static_cast<int>(problem.size()), problem.data());
}

// Reads the first line of `descriptor` (without its line end) a byte at a time, so nothing of it
// stays in a buffer of the C library. False when a read fails or the line is too long.
bool ReadSecretLine(int descriptor, Password& password) {
  for (;;) {
    char byte = 0;
#if defined(_WIN32)
    const int got = ::_read(descriptor, &byte, 1);
#else
    const ssize_t got = ::read(descriptor, &byte, 1);
#endif
    if (got < 0) return false;
    // End of input counts as a line end: a file without a final newline works, and an empty one
    // succeeds with an empty password, which only refuseEmpty in ObtainPassword turns down.
    if (got == 0 || byte == '\n') break;
    // Carriage returns are dropped wherever they stand, so a CRLF file gives the same password as
    // an LF one.
    if (byte != '\r') password.Append(std::string_view(&byte, 1));
    // Tested after the append, so 4096 bytes pass and the 4097th fails.
    if (password.View().size() > kLongestPassword) return false;
    byte = 0;
  }
  return true;
}

#if defined(_WIN32)

bool HaveTerminal() {
  // CONIN$ names the console itself, which can be open even when standard input is redirected.
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  const bool console = GetConsoleMode(input, &mode) != 0;
  CloseHandle(input);
  return console;
}

// Reads one line from the console with its echo off, as UTF-8.
bool PromptOnce(const char* prompt, Password& password) {
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {
    CloseHandle(input);
    return false;
  }
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  // Line input stays on so that typing can be corrected before Enter. The mode belongs to the
  // console, not to this handle, so every way out of the loop leads to the restore below.
  SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
  bool ok = true;
  wchar_t units[2] = {};
  int held = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadConsoleW(input, &units[held], 1, &got, nullptr) || got == 0) {
      ok = false;
      break;
    }
    if (units[held] == L'\r') continue;
    if (units[held] == L'\n') break;
    ++held;
    // U+1F600 arrives as D83D then DE00: the first leaves held at 1 and reads on, the second lands
    // in units[1], and both are converted together into four UTF-8 bytes.
    if (held == 1 && units[0] >= 0xD800 && units[0] < 0xDC00) continue;  // a pair's first half
    char utf8[8] = {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, units, held, utf8, sizeof utf8, nullptr, nullptr);
    password.Append(std::string_view(utf8, length > 0 ? static_cast<size_t>(length) : 0));
    // The plain copies on the stack are wiped once the password has them; unlike a memset,
    // SecureZeroMemory is not optimised away.
    SecureZeroMemory(utf8, sizeof utf8);
    SecureZeroMemory(units, sizeof units);
    held = 0;
    if (password.View().size() > kLongestPassword) {
      ok = false;
      break;
    }
  }
  SetConsoleMode(input, mode);
  CloseHandle(input);
  // The user's Enter was not echoed, so the line is ended here.
  std::fputs("\n", stderr);
  return ok;
}

int OpenForReading(const std::string& path) {
  // Text mode would translate line ends and take a Ctrl-Z byte for the end of the file.
  return ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
}

void CloseDescriptor(int descriptor) {
  ::_close(descriptor);
}

#else

bool HaveTerminal() {
  // /dev/tty is the controlling terminal, reachable even when the standard streams are pipes; the
  // open fails for a process that has none.
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  ::close(terminal);
  return true;
}

// Reads one line from the terminal with its echo off; the terminal's settings come back however
// the reading ends.
bool PromptOnce(const char* prompt, Password& password) {
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  termios saved{};
  const bool settable = ::tcgetattr(terminal, &saved) == 0;
  if (settable) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so output after Enter starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(terminal, TCSAFLUSH, &quiet);
  }
  const ssize_t shown = ::write(terminal, prompt, std::strlen(prompt));
  const bool ok = shown >= 0 && ReadSecretLine(terminal, password);
  // TCSAFLUSH discards unread input, so the rest of an overlong line does not reach the shell
  // afterwards.
  if (settable) ::tcsetattr(terminal, TCSAFLUSH, &saved);
  ::close(terminal);
  return ok;
}

int OpenForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void CloseDescriptor(int descriptor) {
  ::close(descriptor);
}

#endif

}  // namespace

std::string WithPasswordHelp(std::string_view usage) {
  std::string text(usage);
  constexpr std::string_view kPlace = "%PASSWORD%";
  // The usage text must contain the placeholder: otherwise find returns npos and replace throws
  // std::out_of_range.
  text.replace(text.find(kPlace), kPlace.size(), kPasswordOptionsHelp);
  return text;
}

bool CanPrompt() {
  return HaveTerminal();
}

OptionAnswer ReadPasswordOption(std::string_view command, std::string_view word,
                                Arguments& arguments, PasswordSource& source) {
  if (MatchesValueOption(word, "", "--password-file")) {
    const auto value = arguments.Value(word, "", "--password-file");
    if (!value || value->empty()) {
      return {true, UsageError(command, "--password-file needs a file")};
    }
    source.file = std::string(*value);
  } else if (MatchesValueOption(word, "", "--password-fd")) {
    const auto value = arguments.Value(word, "", "--password-fd");
    // The bounds passed, 0 and 1048576, both fit the int that the number is cast to.
    const auto descriptor = value ? ParseNumber(*value, 0, 1 << 20) : std::nullopt;
    if (!descriptor) {
      return {true, UsageError(command, "--password-fd needs a file descriptor number")};
    }
    source.descriptor = static_cast<int>(*descriptor);
  } else if (MatchesValueOption(word, "-P", "--password")) {
    const auto value = arguments.Value(word, "-P", "--password");
    // Only a missing value is an error here; an empty one is taken, and ObtainPassword decides
    // whether it will do.
    if (!value) return {true, UsageError(command, "-P needs a password")};
    source.given = Password(*value);
    // The arguments are the process's own memory: what the process list shows from now on is
    // no longer the password (it may have been seen already, hence the warning).
    std::memset(const_cast<char*>(value->data()), '*', value->size());
    Complain(command,
             "warning: a password on the command line can be seen by other users in the process "
             "list; --password-file, --password-fd or the prompt keep it to you");
  } else {
    return {false, std::nullopt};
  }
  return {};
}

std::optional<Password> ObtainPassword(std::string_view command, const PasswordSource& source,
                                       bool confirm, bool refuseEmpty) {
  Password password;
  // With several sources chosen, -P wins over the descriptor and the descriptor over the file,
  // whatever their order on the command line.
  if (source.given) {
    password = *source.given;
  } else if (source.descriptor) {
    // The descriptor was opened by whoever started the process and is left open here, unlike the
    // file below.
    if (!ReadSecretLine(*source.descriptor, password)) {
      Complain(command, "the password cannot be read from file descriptor " +
                            std::to_string(*source.descriptor));
      return std::nullopt;
    }
  } else if (source.file) {
    const int descriptor = OpenForReading(*source.file);
    // A failed open gives a negative descriptor, which is neither read nor closed; it shares one
    // message with a failed read.
    const bool read = descriptor >= 0 && ReadSecretLine(descriptor, password);
    if (descriptor >= 0) CloseDescriptor(descriptor);
    if (!read) {
      Complain(command, "the password cannot be read from " + Escaped(*source.file));
      return std::nullopt;
    }
  } else {
    if (!PromptOnce("Password: ", password)) {
      Complain(command,
               "no password: there is no terminal to ask on (use --password-file or "
               "--password-fd)");
      return std::nullopt;
    }
    if (confirm) {
      Password again;
      if (!PromptOnce("Password again: ", again) || again.View() != password.View()) {
        Complain(command, "the passwords differ");
        return std::nullopt;
      }
    }
  }
  if (refuseEmpty && password.empty()) {
    Complain(command, "the password is empty");
    return std::nullopt;
  }
  return password;
}

bool GivePassword(std::string_view command, const PasswordSource& source, bool needed,
                  Reader& reader) {
  if (!source.Chosen() && !needed) return true;
  // Having no terminal is reported but still returns true, so the caller can go on to the entries
  // that are not encrypted.
  if (!source.Chosen() && !CanPrompt()) {
    Complain(command,
             "some entries are encrypted and no password is given (there is no terminal "
             "to ask on: use --password-file or --password-fd)");
    return true;
  }
  // For reading, the password is asked once and may be empty; the repeated prompt guards against
  // typing errors when a password is being set.
  const std::optional<Password> password = ObtainPassword(command, source, false, false);
  if (!password) return false;
  return reader.SetPassword(*password).ok();
}

}  // namespace quorvex::cli
