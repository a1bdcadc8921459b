// POSIX side of os_support.h.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <stdexcept>

#include "platform/text.h"
#include "tests/support/os_support.h"

namespace quorvex::test {

// The read end stays open for the life of the object, because a /dev/fd/N path names a descriptor
// of this process and stops working once it is closed.
struct PipeSource::State {
  int readEnd = -1;
};

PipeSource::PipeSource(const std::string& bytes) : state_(std::make_unique<State>()) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The bytes fit the pipe's buffer, so the write completes before any reader comes.
  const bool written =
      ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fds[1]);
  state_->readEnd = fds[0];
  if (!written) throw std::runtime_error("pipe write failed");
  // Descriptor 5 gives "/dev/fd/5".
  path_ = platform::Utf16FromUtf8("/dev/fd/" + std::to_string(fds[0]));
}

PipeSource::~PipeSource() {
  ::close(state_->readEnd);
}

struct NonRegularPaths::State {
  // Nothing is written and the write end is already closed, so a reader meets the end of the data
  // at once.
  PipeSource pipe{""};
  int listening = -1;
};

// The names are relative, so the caller must first be in an empty folder: mkfifo fails if "fifo"
// exists. The destructor closes the socket but leaves the entries to the folder's owner.
NonRegularPaths::NonRegularPaths() : state_(std::make_unique<State>()) {
  if (::mkfifo("fifo", 0600) != 0) throw std::runtime_error("mkfifo failed");
  state_->listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "socket");
  // It is bind that creates the "socket" entry in the folder.
  if (state_->listening < 0 ||
      ::bind(state_->listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("socket failed");
  }
  std::filesystem::create_directory("folder");
  std::filesystem::create_symlink("/dev/zero", "zero-link");
  paths_ = {u"fifo",      u"socket", state_->pipe.Path(), u"/dev/zero", u"/dev/null",
            u"zero-link", u"folder"};
}

NonRegularPaths::~NonRegularPaths() {
  ::close(state_->listening);
}

std::vector<std::u16string> DevicePaths() {
  return {u"/dev/full", u"/dev/null"};
}

// SIGALRM ends the process by default. A process has one alarm, so a second Watchdog replaces the
// first one's time, and destroying either cancels it.
Watchdog::Watchdog(unsigned seconds) {
  ::alarm(seconds);
}

Watchdog::~Watchdog() {
  ::alarm(0);
}

void MarkHidden(const std::filesystem::path&) {}

std::optional<std::u16string> FullDevicePath() {
  return u"/dev/full";
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
  // An empty string still sets the variable, to an empty value; only nullopt removes it.
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::filesystem::path MakeUniqueDirectory(const std::filesystem::path& base,
                                          const std::string& prefix) {
  // mkdtemp overwrites the six X's in place, so it needs a writable string, which then holds the
  // finished path.
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

int ExitStatusOfSystem(int systemResult) {
  // A command that ends with "exit 3" gives 3, while one killed by a signal gives -1.
  if (systemResult == -1 || !WIFEXITED(systemResult)) return -1;
  return WEXITSTATUS(systemResult);
}

}  // namespace quorvex::test
