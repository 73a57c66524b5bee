// SPDX-License-Identifier: Apache-2.0
#pragma once

// The kernel's protections of sticky directories and hard links (fs.protected_*), set for a
// scope by the tests that attack the key file writer, and put back on every way out.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helpers.hpp"

namespace quorvane::test {

// Something these tests cannot arrange here: skipped on a developer's machine, a failure in CI.
#define NEEDED_IN_CI(why)                                                  \
  do {                                                                     \
    if (std::getenv("CI") != nullptr) FAIL() << (why) << ", needed in CI"; \
    GTEST_SKIP() << (why);                                                 \
  } while (false)

// A guardian process keeps the old values and writes them back as soon as this process lets go
// of it or dies. A lock on the settings keeps two tests (of any checkout) from changing them at
// the same time; something else on the machine may still change them, which Changed() tells.
class Protections {
 public:
  // Nothing, and `why` says so, where they cannot be set.
  static std::unique_ptr<Protections> Set(bool on, std::string& why) {
    auto set = std::unique_ptr<Protections>(new Protections());
    why = set->apply(on ? "1" : "0");
    if (!why.empty()) return nullptr;
    return set;
  }
  Protections(const Protections&) = delete;
  Protections& operator=(const Protections&) = delete;
  ~Protections() {
    restore();
    if (guardian_ > 0) {
      ::close(release_);
      int status = 0;
      while (::waitpid(guardian_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (lock_ >= 0) ::close(lock_);
  }

  // Empty while every setting still has the value set here; else which one changed, and to what.
  [[nodiscard]] std::string Changed() const {
    std::string changed;
    for (const char* setting : kSettings) {
      const std::string now = current(setting);
      if (now != value_) changed += std::string(setting) + " is " + now + " ";
    }
    return changed.empty() ? changed : changed + "(changed by something else meanwhile)";
  }

 private:
  static constexpr std::array<const char*, 4> kSettings = {
      "/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular",
      "/proc/sys/fs/protected_fifos", "/proc/sys/fs/protected_hardlinks"};
  Protections() = default;

  static std::string current(const char* setting) {
    const std::string text = ReadText(setting);
    return text.substr(0, text.find('\n'));
  }

  static bool put(const char* setting, const std::string& value) {
    const int fd = ::open(setting, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    return ::close(fd) == 0 && written;
  }

  void restore() {
    for (std::size_t i = 0; i < old_.size(); ++i)
      put(kSettings[i], old_[i]);
    old_.clear();
  }

  std::string apply(const std::string& value) {
    if (::geteuid() != 0) return "setting fs.protected_* needs root";
    lock_ = ::open(kSettings[0], O_RDONLY | O_CLOEXEC);
    if (lock_ < 0) return std::string("cannot read fs.protected_symlinks: ") + std::strerror(errno);
    // The race test holds them for minutes on a slow machine; ctest ends a test after 25.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(20);
    while (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return "another test kept the settings";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> old;
    for (const char* setting : kSettings) {
      old.push_back(current(setting));
      if (old.back().empty()) return std::string("cannot read ") + setting;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
    guardian_ = ::fork();
    if (guardian_ < 0) return "fork failed";
    if (guardian_ == 0) {
      // Out of the test's process group, so that what ends the test does not end this too.
      ::setsid();
      ::close(fds[1]);
      char byte;
      while (::read(fds[0], &byte, 1) != 0 && errno == EINTR) {
      }
      for (std::size_t i = 0; i < old.size(); ++i)
        put(kSettings[i], old[i]);
      ::_exit(0);
    }
    ::close(fds[0]);
    release_ = fds[1];
    old_ = old;
    value_ = value;
    for (const char* setting : kSettings) {
      if (!put(setting, value)) return std::string("cannot write ") + setting;
    }
    return {};
  }

  int lock_ = -1;
  pid_t guardian_ = -1;
  int release_ = -1;
  std::vector<std::string> old_;
  std::string value_;
};

}  // namespace quorvane::test
