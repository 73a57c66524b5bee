// SPDX-License-Identifier: Apache-2.0
#pragma once

// Small fixtures shared by the tests: temporary directories, files, hex, child processes.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <quorvane/utils/error.hpp>

// A program these tests need: skipped on a developer's machine without it, a failure in CI.
#define REQUIRED_IN_CI(tool)                                                     \
  do {                                                                           \
    if (std::getenv("CI") != nullptr) FAIL() << tool " must be installed in CI"; \
    GTEST_SKIP() << tool " is not installed";                                    \
  } while (false)

// Defined in a build under AddressSanitizer or ThreadSanitizer, whose run-times bring their own
// allocator, read /proc and shadow the whole address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_SANITIZED 1
#endif
#endif

namespace quorvane::test {

#ifdef QUORVANE_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Records a failure unless `result` failed with exactly this kind and message.
template <class T>
void ExpectError(const Result<T>& result, ErrorKind kind, std::string_view message,
                 std::source_location where = std::source_location::current()) {
  if (result) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "succeeded; expected the " << KindName(kind) << " error: " << message;
  } else if (result.error().kind() != kind || result.error().message() != message) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "error: " << KindName(result.error().kind()) << ": " << result.error().message()
        << "\nexpected: " << KindName(kind) << ": " << message;
  }
}

// The value of a result the test cannot go on without; a failure ends the test with the
// error's message.
template <class T>
T Must(Result<T> result, std::source_location where = std::source_location::current()) {
  if (!result) {
    const std::string message = result.error().message();
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << message;
    throw std::runtime_error(message);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const {
    return path_ / name;
  }
  // Names of the entries, sorted.
  [[nodiscard]] std::vector<std::string> List() const;
  [[nodiscard]] static std::vector<std::string> ListOf(const std::filesystem::path& dir);

 private:
  std::filesystem::path path_;
};

[[nodiscard]] std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, std::string_view text);
[[nodiscard]] mode_t ModeOf(const std::filesystem::path& path);

[[nodiscard]] std::vector<std::uint8_t> Bytes(std::string_view text);
// A plain copy of any byte buffer (the library's wiping ones included), to compare it.
template <class Buffer>
[[nodiscard]] std::vector<std::uint8_t> Plain(const Buffer& bytes) {
  return {bytes.begin(), bytes.end()};
}
[[nodiscard]] std::vector<std::uint8_t> FromHex(std::string_view hex);
[[nodiscard]] std::string ToHex(const std::vector<std::uint8_t>& bytes);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Where a child's standard output and standard error go.
enum class Output {
  Captured,   // into the RunResult
  Discarded,  // to /dev/null
  Terminal,   // with standard input, to a new controlling pseudo-terminal: Child::Terminal()
};

struct RunOptions {
  std::filesystem::path cwd = {};                      // empty: the current one
  std::map<std::string, std::string> env = {};         // added to a clean environment
  std::optional<std::string> stdinText = {};           // empty optional: /dev/null
  std::optional<unsigned short> terminalColumns = {};  // stdin is a pseudo-terminal this wide
  std::optional<std::string> argv0 = {};               // what the child sees as argv[0]
  std::optional<uid_t> runAsUser = {};                 // drop to this user and group (root only)
  Output output = Output::Captured;
  unsigned short terminalRows = 24;  // of the pseudo-terminal; 80 columns unless given
};

class Child;

// The one way these tests make a child process: set up as `options` say (streams, directory,
// user), it runs `body`, which must not return (it execs or calls _exit).
[[nodiscard]] Child Spawn(const RunOptions& options, const std::function<void()>& body);

// A started child process. Dropping one that was not waited for kills it and reaps it.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  // The test's side of the pseudo-terminal (Output::Terminal), else -1.
  [[nodiscard]] int Terminal() const { return master_; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  void Kill(int signal) const;
  // Reads captured output to its end and waits for the exit; once only.
  RunResult Wait();

 private:
  friend Child Spawn(const RunOptions& options, const std::function<void()>& body);
  Child() = default;

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, master_ = -1;
};

// Starts `argv` (argv[0] is the program's path) as `options` say and returns at once.
[[nodiscard]] Child Start(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs `argv` to its end and collects its output and status.
[[nodiscard]] RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The path of a program on PATH, or empty.
[[nodiscard]] std::filesystem::path FindProgram(std::string_view name);

}  // namespace quorvane::test

namespace quorvane::test {

// The user that permission tests run as: nobody when the tests run as root (root ignores file
// modes), else the current user.
[[nodiscard]] std::optional<uid_t> UnprivilegedUser();

// Makes `path` owned by the unprivileged user (when running as root) and gives it `mode`.
void GiveToUnprivileged(const std::filesystem::path& path, mode_t mode);

// A copy of `program`, with the project's shared libraries beside it, that every user can run
// (the build tree may be private): what to run, and the directory for LD_LIBRARY_PATH.
struct ReachableProgram {
  std::filesystem::path program;
  std::filesystem::path libraryDir;
};
[[nodiscard]] ReachableProgram ReachableCopyOf(const std::filesystem::path& program);

// Runs `body` in a child process as the unprivileged user and returns what it returned.
[[nodiscard]] std::string RunUnprivileged(std::string (*body)(const std::string&),
                                          const std::string& argument);

}  // namespace quorvane::test
