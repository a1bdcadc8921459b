// The pieces of the tests that only one operating system offers (pipes with a path, a device
// that fails every write, zones chosen through TZ, unique folders, exit statuses of a shell),
// behind one interface so that every test program builds for POSIX and for Win32. Where a piece
// has no counterpart on the target, the helper says so and the test skips with the reason.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::test {

// Skips the current test on Windows, giving the reason.
#ifdef _WIN32
#define QUORVEX_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << reason
#else
#define QUORVEX_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

// A pipe holding `bytes` (at most a few kilobytes) whose writer closes after writing them, read
// through a path that the file layer can open: /dev/fd/N on POSIX, a named pipe on Windows. The
// data waits until a reader opens the path, before or after the object is made.
class PipeSource {
 public:
  explicit PipeSource(const std::string& bytes);
  ~PipeSource();
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  const std::u16string& Path() const { return path_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::u16string path_;
};

// Whether files carry an execute permission (POSIX) or are programs by their contents alone
// (Windows).
#ifdef _WIN32
inline constexpr bool kHasExecutePermission = false;
#else
inline constexpr bool kHasExecutePermission = true;
#endif

// Whether a test may make symbolic links: on Windows that takes a privilege the tests cannot
// assume.
#ifdef _WIN32
inline constexpr bool kCanMakeLinks = false;
#else
inline constexpr bool kCanMakeLinks = true;
#endif

// Makes the file at `path` hidden: on POSIX its name must start with '.', which is all it takes;
// on Windows the hidden attribute is set.
void MarkHidden(const std::filesystem::path& path);

// Things in the current folder that are not regular files, for as long as the object lives: a
// FIFO, a listening socket, an anonymous pipe, two devices, a link to a device and a folder on
// POSIX; a named pipe, the null device and a folder on Windows.
class NonRegularPaths {
 public:
  NonRegularPaths();
  ~NonRegularPaths();
  NonRegularPaths(const NonRegularPaths&) = delete;
  NonRegularPaths& operator=(const NonRegularPaths&) = delete;

  const std::vector<std::u16string>& Paths() const { return paths_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::vector<std::u16string> paths_;
};

// Devices a file could be written to (/dev/full and /dev/null; NUL on Windows).
std::vector<std::u16string> DevicePaths();

// Ends the test program after `seconds` unless destroyed first, so that a regression that blocks
// fails the suite instead of hanging it. On Windows, where nothing the tests open can block, it
// does nothing.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

// A path whose writes all fail once bytes reach the device (/dev/full), or none where the system
// has no such device.
std::optional<std::u16string> FullDevicePath();

// Sets (or, with no value, removes) an environment variable of this process.
void SetEnvironment(const std::string& name, const std::optional<std::string>& value);

// A new, empty folder below `base` whose name starts with `prefix`.
std::filesystem::path MakeUniqueDirectory(const std::filesystem::path& base,
                                          const std::string& prefix);

// The exit status of a command run by std::system, or -1 when it did not exit normally.
int ExitStatusOfSystem(int systemResult);

}  // namespace quorvex::test
