// SPDX-License-Identifier: Apache-2.0
#include "helpers.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace quorvane::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore access first: some tests take it away.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::List() const {
  return ListOf(path_);
}

std::vector<std::string> TempDir::ListOf(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

namespace {

// In a forked child: drops every group and becomes `user`, or exits with 125.
void becomeUser(uid_t user) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(125);
}

}  // namespace

// A copy of `program`, and of the project's shared libraries, where any user can run them:
// the build tree may sit under a private (0700) directory such as a home.
class ReachableCopy {
 public:
  explicit ReachableCopy(const std::filesystem::path& program) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    path_ = dir_ / program.filename();
    std::filesystem::copy_file(program, path_);
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
    for (const auto& entry : std::filesystem::directory_iterator(QUORVANE_LIBRARY_DIR)) {
      if (entry.path().filename().string().starts_with("libquorvane.so")) {
        std::filesystem::copy(entry.path(), dir_ / entry.path().filename(),
                              std::filesystem::copy_options::copy_symlinks);
      }
    }
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;
  ~ReachableCopy() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_, path_;
};

const ReachableCopy& reachableCopyOf(const std::filesystem::path& program) {
  static std::map<std::filesystem::path, std::unique_ptr<ReachableCopy>> copies;
  auto& copy = copies[program];
  if (copy == nullptr) copy = std::make_unique<ReachableCopy>(program);
  return *copy;
}

ReachableProgram ReachableCopyOf(const std::filesystem::path& program) {
  const auto& copy = reachableCopyOf(program);
  return {copy.path(), copy.dir()};
}

namespace {

// Both ends of a pipe, closed on exec.
std::array<int, 2> makePipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return fds;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A NULL-ended array of pointers into `words`, which must outlive it.
std::vector<char*> cStrings(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (auto& word : words)
    pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Child Spawn(const RunOptions& options, const std::function<void()>& body) {
  const bool captured = options.output == Output::Captured;
  const bool onTerminal = options.output == Output::Terminal || options.terminalColumns;
  std::array<int, 2> out{-1, -1}, err{-1, -1}, in{-1, -1};
  if (captured) {
    out = makePipe();
    err = makePipe();
  }
  if (options.stdinText && !onTerminal) in = makePipe();
  int master = -1, slave = -1;
  if (onTerminal) {
    winsize size{};
    size.ws_row = options.terminalRows;
    size.ws_col = options.terminalColumns.value_or(80);
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.output == Output::Terminal) {
      if (::login_tty(slave) != 0) ::_exit(126);
    } else {
      if (slave >= 0) {
        ::dup2(slave, STDIN_FILENO);
      } else if (in[0] >= 0) {
        ::dup2(in[0], STDIN_FILENO);
      } else {
        ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
      }
      if (captured) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
      } else {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.runAsUser) becomeUser(*options.runAsUser);
    body();
    ::_exit(127);
  }
  closeFd(out[1]);
  closeFd(err[1]);
  closeFd(in[0]);
  closeFd(slave);
  if (in[1] >= 0) {
    const std::string text = options.stdinText.value_or("");
    (void)!::write(in[1], text.data(), text.size());
    closeFd(in[1]);
  }
  Child child;
  child.pid_ = pid;
  child.out_ = out[0];
  child.err_ = err[0];
  child.master_ = master;
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      master_(std::exchange(other.master_, -1)) {}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(out_);
  closeFd(err_);
  closeFd(master_);
}

void Child::Kill(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

RunResult Child::Wait() {
  if (pid_ <= 0) throw std::logic_error("the child was waited for already");
  RunResult result;
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int open = (out_ >= 0) + (err_ >= 0);
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  closeFd(out_);
  closeFd(err_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  closeFd(master_);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Child Start(const std::vector<std::string>& givenArgv, const RunOptions& givenOptions) {
  std::vector<std::string> argv = givenArgv;
  RunOptions options = givenOptions;
  if (options.runAsUser) {
    const auto& copy = reachableCopyOf(argv[0]);
    if (!options.argv0) options.argv0 = argv[0];
    argv[0] = copy.path().string();
    options.env.emplace("LD_LIBRARY_PATH", copy.dir().string());
  }
  std::vector<std::string> env;
  const char* path = std::getenv("PATH");
  if (path != nullptr && !options.env.contains("PATH"))
    env.push_back(std::string("PATH=").append(path));
  for (const auto& [name, value] : options.env)
    env.push_back(std::string(name).append("=").append(value));
  std::vector<std::string> args = argv;
  if (options.argv0) args[0] = *options.argv0;
  // Made before the fork: the child only execs.
  const auto envp = cStrings(env);
  const auto cargv = cStrings(args);
  return Spawn(options, [&] { ::execve(argv[0].c_str(), cargv.data(), envp.data()); });
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  return Start(argv, options).Wait();
}

std::filesystem::path FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view dirs(path);
  while (!dirs.empty()) {
    const auto end = dirs.find(':');
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, end)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) break;
    dirs.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace quorvane::test

namespace quorvane::test {

namespace {
constexpr uid_t kNobody = 65534;
}

std::optional<uid_t> UnprivilegedUser() {
  if (::geteuid() == 0) return kNobody;
  return std::nullopt;
}

void GiveToUnprivileged(const std::filesystem::path& path, mode_t mode) {
  if (::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNobody) != 0) {
    throw std::runtime_error("chown failed");
  }
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod failed");
}

std::string RunUnprivileged(std::string (*body)(const std::string&), const std::string& argument) {
  auto result = Spawn({.runAsUser = UnprivilegedUser()}, [&] {
                  const std::string answer = body(argument);
                  (void)!::write(STDOUT_FILENO, answer.data(), answer.size());
                  ::_exit(0);
                }).Wait();
  if (result.status != 0) throw std::runtime_error("child failed: " + result.err);
  return result.out;
}

}  // namespace quorvane::test
