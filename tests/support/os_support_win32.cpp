// Win32 side of os_support.h.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/support/os_support.h"

namespace quorvex::test {

// The server end of a named pipe and the thread that hands the bytes to the first reader.
struct PipeSource::State {
  HANDLE server = INVALID_HANDLE_VALUE;
  std::thread writer;
};

PipeSource::PipeSource(const std::string& bytes) : state_(std::make_unique<State>()) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\quorvex-test-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial++);
  state_->server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                      PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64 * 1024, 0, 0, nullptr);
  if (state_->server == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateNamedPipeW failed");
  path_.assign(name.begin(), name.end());
  // A named pipe takes data only once a reader is connected, so a thread waits for it.
  state_->writer = std::thread([server = state_->server, bytes] {
    if (::ConnectNamedPipe(server, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
      DWORD written = 0;
      ::WriteFile(server, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    ::CloseHandle(server);  // the reader sees the end once the bytes are read
  });
}

PipeSource::~PipeSource() {
  // A test that never opened the path leaves the thread waiting: connect once to release it.
  const std::wstring name(path_.begin(), path_.end());
  const HANDLE unblock = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (unblock != INVALID_HANDLE_VALUE) ::CloseHandle(unblock);
  state_->writer.join();
}

struct NonRegularPaths::State {
  PipeSource pipe{""};
};

NonRegularPaths::NonRegularPaths() : state_(std::make_unique<State>()) {
  std::filesystem::create_directory("folder");
  paths_ = {state_->pipe.Path(), u"NUL", u"folder"};
}

NonRegularPaths::~NonRegularPaths() = default;

std::vector<std::u16string> DevicePaths() {
  return {u"NUL"};
}

// A named pipe or a device opens or fails at once on Windows; there is nothing to wait for.
Watchdog::Watchdog(unsigned) {}
Watchdog::~Watchdog() = default;

void MarkHidden(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !::SetFileAttributesW(path.wstring().c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) {
    throw std::runtime_error("cannot hide " + path.string());
  }
}

std::optional<std::u16string> FullDevicePath() {
  return std::nullopt;
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

std::filesystem::path MakeUniqueDirectory(const std::filesystem::path& base,
                                          const std::string& prefix) {
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / (prefix + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(entropy()));
    if (::CreateDirectoryW(candidate.wstring().c_str(), nullptr)) return candidate;
  }
  throw std::runtime_error("no unique folder could be made");
}

int ExitStatusOfSystem(int systemResult) {
  return systemResult;
}

}  // namespace quorvex::test
