/*
 * Turns the calling thread's latest system error, or a reason given as text, into one thread-local
 * string that the readers return or append to a message. Each note overwrites the one before, and
 * nothing here clears it on success.
 */
#include "platform/failure_reason.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/text.h"
#else
#include <cerrno>
#include <system_error>
#endif

namespace quorvex::platform {
namespace {

thread_local std::string lastReason;

#if defined(_WIN32)
// The system's message for `code`, in UTF-8, without the line end and full stop it carries.
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Codes without a message text still give a reason, such as "system error 12345".
  if (length == 0 || text == nullptr) return "system error " + std::to_string(code);
  std::u16string wide(reinterpret_cast<const char16_t*>(text), length);
  ::LocalFree(text);
  // For example, "Access is denied.\r\n" becomes "Access is denied", ready to stand inside a
  // longer message.
  while (!wide.empty() && (wide.back() == u'\r' || wide.back() == u'\n' || wide.back() == u' ' ||
                           wide.back() == u'.')) {
    wide.pop_back();
  }
  return Utf8FromUtf16(wide);
}
#endif

}  // namespace

const std::string& LastFailureReason() {
  return lastReason;
}

std::string WithFailureReason(std::string_view what) {
  std::string text(what);
  if (!lastReason.empty()) text += ": " + lastReason;
  return text;
}

void NoteSystemFailure() {
#if defined(_WIN32)
  // Read before anything else, because formatting the message makes system calls that may change
  // it; it is put back afterwards for the caller.
  const DWORD code = ::GetLastError();
  lastReason = SystemMessage(code);
  ::SetLastError(code);
#else
  const int code = errno;
  lastReason = std::generic_category().message(code);
  errno = code;  // callers may still look at it
#endif
}

void NoteFailure(std::string_view reason) {
  lastReason = reason;
}

}  // namespace quorvex::platform
