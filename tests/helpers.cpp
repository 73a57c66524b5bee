// SPDX-License-Identifier: Apache-2.0
#include "helpers.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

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

RunResult Run(const std::vector<std::string>& givenArgv, const RunOptions& givenOptions) {
  std::vector<std::string> argv = givenArgv;
  RunOptions options = givenOptions;
  if (options.runAsUser) {
    const auto& copy = reachableCopyOf(argv[0]);
    if (!options.argv0) options.argv0 = argv[0];
    argv[0] = copy.path().string();
    options.env.emplace("LD_LIBRARY_PATH", copy.dir().string());
  }
  int outPipe[2], errPipe[2], inPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
      ::pipe2(inPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int master = -1, slave = -1;
  if (options.terminalColumns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = *options.terminalColumns;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (slave >= 0) {
      ::dup2(slave, STDIN_FILENO);
    } else if (options.stdinText) {
      ::dup2(inPipe[0], STDIN_FILENO);
    } else {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
    }
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.runAsUser) becomeUser(*options.runAsUser);
    std::vector<std::string> env;
    const char* path = std::getenv("PATH");
    if (path != nullptr && !options.env.contains("PATH"))
      env.push_back(std::string("PATH=").append(path));
    for (const auto& [name, value] : options.env)
      env.push_back(std::string(name).append("=").append(value));
    std::vector<char*> envp;
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    if (options.argv0) args[0] = *options.argv0;
    std::vector<char*> cargv;
    for (auto& a : args)
      cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execve(argv[0].c_str(), cargv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  if (slave >= 0) ::close(slave);
  if (options.stdinText) {
    const std::string& text = *options.stdinText;
    (void)!::write(inPipe[1], text.data(), text.size());
  }
  ::close(inPipe[1]);

  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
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
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (master >= 0) ::close(master);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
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
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (const auto user = UnprivilegedUser()) becomeUser(*user);
    const std::string result = body(argument);
    (void)!::write(fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    result.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");
  return result;
}

}  // namespace quorvane::test
