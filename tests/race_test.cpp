// SPDX-License-Identifier: Apache-2.0
// Key files against an attacker who moves names while the tool runs: two processes of another
// user flip each key name in a sticky world-writable directory between absent, a link to a
// victim file, a dangling link, a hard link of the victim, a FIFO they read and a file of their
// own, as fast as they can, while the tool writes there again and again; with the kernel's
// fs.protected_* protections off, then on. After every run: no victim changed, nothing created
// through a link, no key in a file another user owns or may read, no temporary left, and the exit
// status says what happened. `openssl genrsa -out` runs in the same race as the yardstick.
// QUORVANE_RACE_RUNS sets the number of runs a case (200 unless set; CI's main job runs 2,000).

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <quorvane/crypto/rsa.hpp>

#include "helpers.hpp"
#include "protections.hpp"

namespace quorvane {
namespace {

using test::Protections;
using test::TempDir;

constexpr uid_t kUser = 40001;      // the victim, where it is not root
constexpr uid_t kAttacker = 40002;  // who flips the names

int runsPerCase() {
  const char* runs = std::getenv("QUORVANE_RACE_RUNS");
  return runs != nullptr ? std::atoi(runs) : 200;
}

struct RaceCase {
  const char* name;
  bool asUser;  // run by kUser (her own file is the victim), else by root
  bool pair;    // gen-rsa -s 512 -k key (key and key.pub), else gen-des -d key
};

// The content of a regular file at `path`, without following a link or waiting on a FIFO that
// the attacker put there meanwhile; empty when it is no regular file.
// `opened` gets the status of the file read (st_ino 0 when nothing was opened).
std::string readRegular(const std::filesystem::path& path, struct stat* opened = nullptr) {
  struct stat st{};
  if (opened != nullptr) *opened = st;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  if (::fstat(fd, &st) == 0 && opened != nullptr) *opened = st;
  if (S_ISREG(st.st_mode)) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

constexpr RaceCase kCases[] = {
    {"root's DES key", false, false},
    {"root's RSA pair", false, true},
    {"a user's DES key", true, false},
};

// `shared` (1777, root's, like /tmp) where the names are flipped; `public` (0755, root's, with
// root's 0644 `victim`); `vault` (0700, root's) and `home` (0755, the user's, with her 0644
// `profile`), where the dangling links lead; `attacker`, the attacker's own.
class Arena {
 public:
  explicit Arena(const RaceCase& c) : case_(c) {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    for (const char* sub : {"shared", "public", "vault", "home", "attacker"})
      std::filesystem::create_directory(dir_ / sub);
    std::filesystem::permissions(dir_ / "shared", std::filesystem::perms(01777));
    std::filesystem::permissions(dir_ / "vault", std::filesystem::perms(0700));
    if (::chown((dir_ / "home").c_str(), kUser, kUser) != 0 ||
        ::chown((dir_ / "attacker").c_str(), kAttacker, kAttacker) != 0) {
      throw std::runtime_error("chown failed");
    }
    victim_ = c.asUser ? dir_ / "home" / "profile" : dir_ / "public" / "victim";
    dangling_ = c.asUser ? dir_ / "home" / "new" : dir_ / "vault" / "new";
    restoreVictim();
    struct stat st{};
    ::stat(victim_.c_str(), &st);
    victimIno_ = st.st_ino;
  }

  [[nodiscard]] std::filesystem::path Shared() const { return dir_ / "shared"; }
  // The attacker's own directory, where the entries are made before they are moved in.
  [[nodiscard]] std::filesystem::path Workshop() const { return dir_ / "attacker"; }
  [[nodiscard]] const std::filesystem::path& Victim() const { return victim_; }
  [[nodiscard]] const std::filesystem::path& Dangling() const { return dangling_; }
  [[nodiscard]] uid_t Runner() const { return case_.asUser ? kUser : 0; }
  [[nodiscard]] std::vector<std::string> Names() const {
    if (case_.pair) return {"key", "key.pub"};
    return {"key"};
  }

  // What went wrong in the run that just ended, or nothing; puts things back for the next run.
  // `status` and `err` are checked against what is on disk unless `status` is empty (openssl).
  std::string Judge(std::optional<int> status, const std::string& err, long stolen) {
    std::string problem;
    const auto note = [&](const std::string& what) {
      if (problem.empty()) problem = what;
    };
    struct stat st{};
    if (::stat(victim_.c_str(), &st) != 0 || st.st_ino != victimIno_ ||
        (st.st_mode & 07777) != 0644 || readRegular(victim_) != kVictimText) {
      note("the victim file changed");
      restoreVictim();
    }
    if (::lstat(dangling_.c_str(), &st) == 0) {
      note("a file was created through a dangling link");
      ::unlink(dangling_.c_str());
    }
    if (stolen > 0) note("the attacker read key bytes from a FIFO");
    // Every entry of the shared directory: the attacker's hold their own text, the runner's
    // are key files at their names that nobody else may read.
    bool haveKey = false, havePub = false;
    for (const auto& name : test::TempDir::ListOf(Shared())) {
      const auto path = Shared() / name;
      if (::lstat(path.c_str(), &st) != 0 || st.st_ino == victimIno_) continue;
      if (st.st_uid == kAttacker) {
        if (S_ISREG(st.st_mode)) {
          // The attacker may have moved another file in by the time the name is read (the
          // victim's hard link, say): what was read is judged by its own status.
          struct stat read{};
          const auto text = readRegular(path, &read);
          const bool attackers = S_ISREG(read.st_mode) && read.st_uid == kAttacker;
          if (attackers && !text.empty() && text != "planted\n") {
            note("a file of the attacker's holds a key: " +
                 describe(name, st, read, text, status, err));
          } else if (S_ISREG(read.st_mode) && !attackers && read.st_ino != victimIno_) {
            note("unexpected entry " + name + ": " + describe(name, st, read, text, status, err));
          }
        }
        continue;
      }
      if (st.st_uid != Runner() || !S_ISREG(st.st_mode)) {
        note("unexpected entry " + name);
        continue;
      }
      if (name == "key") {
        haveKey = true;
        if ((st.st_mode & 07777) != 0600)
          note("the key file has mode " + std::to_string(st.st_mode & 07777));
      } else if (name == "key.pub" && case_.pair) {
        havePub = true;
      } else {
        note("left behind: " + name);
      }
    }
    if (status) {
      const bool whole = haveKey && (case_.pair ? havePub && wholePair() : wholeDesKey());
      if (*status == 0 && !whole) note("exit 0 without the whole key at its name");
      if (*status == 100) {
        const bool oneLine = !err.empty() && err.find('\n') == err.size() - 1;
        const bool pubFailed =
            err.starts_with("open key.pub: ") || err.starts_with("rename key.pub: ");
        if (!oneLine) note("not one line: " + err);
        // Only a failure of the public file, written second, may leave the private one.
        if (haveKey && !pubFailed) note("exit 100 with a new key in place: " + err);
        if (havePub) note("exit 100 with a new public key in place: " + err);
      }
      if (*status != 0 && *status != 100)
        note("exit status " + std::to_string(*status) + ": " + err);
    }
    // Frees the names for the next run: the attacker cannot take back a hard link of the victim
    // (it is the victim's owner's entry in a sticky directory).
    for (const auto& name : Names()) {
      const auto path = Shared() / name;
      if (::lstat(path.c_str(), &st) == 0 && (st.st_uid == Runner() || st.st_ino == victimIno_))
        ::unlink(path.c_str());
    }
    return problem;
  }

 private:
  static constexpr const char* kVictimText = "victim\n";

  // What the judge saw of an entry (`listed`, by its name) and of the file it read there.
  std::string describe(const std::string& name, const struct stat& listed, const struct stat& read,
                       const std::string& text, std::optional<int> status,
                       const std::string& err) const {
    const auto of = [](const struct stat& s) {
      char line[160];
      std::snprintf(line, sizeof line, "inode %lu owner %u mode %o size %lld links %lu",
                    static_cast<unsigned long>(s.st_ino), s.st_uid, s.st_mode & 07777,
                    static_cast<long long>(s.st_size), static_cast<unsigned long>(s.st_nlink));
      return std::string(line);
    };
    const auto key = readRegular(Shared() / "key");
    std::string textKind = text == kVictimText ? "the victim's text"
                           : (!key.empty() && text == key)
                               ? "the key at its name"
                               : std::to_string(text.size()) + " other bytes";
    return name + " listed as " + of(listed) + ", read as " + of(read) + " holding " + textKind +
           "; exit " + (status ? std::to_string(*status) : std::string("-")) + ", " + err;
  }

  void restoreVictim() {
    test::WriteText(victim_, kVictimText);
    if (::chmod(victim_.c_str(), 0644) != 0 || ::chown(victim_.c_str(), Runner(), Runner()) != 0)
      throw std::runtime_error("chmod");
  }
  bool wholeDesKey() const { return readRegular(Shared() / "key").size() == 24; }
  bool wholePair() const {
    const auto pair = rsa::LoadRSAKeys(Shared() / "key.pub", Shared() / "key");
    return pair && pair->Validate().has_value();
  }

  RaceCase case_;
  TempDir dir_;
  std::filesystem::path victim_, dangling_;
  ino_t victimIno_ = 0;
};

// The attacker's processes, flipping names until the scope ends; `Stolen()` counts the bytes
// their FIFOs received, `Flips()` what they moved in under a key name.
class Flippers {
 public:
  Flippers(const Arena& arena, int count) {
    stolen_ = static_cast<std::atomic<long>*>(::mmap(nullptr, 2 * sizeof(std::atomic<long>),
                                                     PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (stolen_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    new (stolen_) std::atomic<long>(0);
    new (stolen_ + 1) std::atomic<long>(0);
    std::vector<std::string> names;
    for (const auto& name : arena.Names())
      names.push_back((arena.Shared() / name).string());
    for (int i = 0; i < count; ++i) {
      const std::string scratch = (arena.Workshop() / ("flip" + std::to_string(i))).string();
      const pid_t pid = ::fork();
      if (pid < 0) throw std::runtime_error("fork failed");
      if (pid == 0) flip(names, scratch, arena.Victim().string(), arena.Dangling().string(), i);
      pids_.push_back(pid);
    }
  }
  Flippers(const Flippers&) = delete;
  Flippers& operator=(const Flippers&) = delete;
  ~Flippers() {
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    ::munmap(stolen_, 2 * sizeof(std::atomic<long>));
  }
  [[nodiscard]] long Stolen() const { return stolen_[0].load(); }
  [[nodiscard]] long Flips() const { return stolen_[1].load(); }

 private:
  [[noreturn]] void flip(const std::vector<std::string>& names, const std::string& scratch,
                         const std::string& victim, const std::string& dangling, int seed) {
    ::alarm(600);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0)
      ::_exit(125);
    ::umask(0);
    std::minstd_rand random(static_cast<unsigned>(seed) * 7919u + 1u);
    std::array<int, 8> readers;
    readers.fill(-1);
    std::size_t next = 0;
    char buffer[4096];
    for (;;) {
      const char* name = names[random() % names.size()].c_str();
      const char* tmp = scratch.c_str();
      bool made = true;
      switch (random() % 6) {
        case 0:
          ::unlink(name);
          made = false;
          break;
        case 1:
          made = ::symlink(victim.c_str(), tmp) == 0;
          break;
        case 2:
          made = ::symlink(dangling.c_str(), tmp) == 0;
          break;
        case 3:
          made = ::link(victim.c_str(), tmp) == 0;  // refused under protected_hardlinks
          break;
        case 4:
          made = ::mkfifo(tmp, 0666) == 0;
          if (made) {
            if (readers[next] >= 0) ::close(readers[next]);
            readers[next] = ::open(tmp, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            next = (next + 1) % readers.size();
          }
          break;
        default: {
          const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          made = fd >= 0 && ::write(fd, "planted\n", 8) == 8;
          if (fd >= 0) ::close(fd);
        }
      }
      // A rename between two links of one file does nothing: the scratch name goes either way.
      if (made) {
        if (::rename(tmp, name) == 0) stolen_[1].fetch_add(1);
        ::unlink(tmp);
      }
      for (const int fd : readers) {
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) stolen_[0].fetch_add(n);
      }
    }
  }

  std::atomic<long>* stolen_;
  std::vector<pid_t> pids_;
};

struct Tally {
  int runs = 0, wins = 0, written = 0, refused = 0;
  long flips = 0;                    // entries the attacker moved in under a key name meanwhile
  std::map<std::string, int> kinds;  // the wins by what went wrong
  double seconds = 0;
};

std::string kindsOf(const Tally& tally) {
  std::string text;
  for (const auto& [kind, count] : tally.kinds)
    text += "\n    " + std::to_string(count) + " " + kind;
  return text;
}

Tally race(const RaceCase& c, const std::vector<std::string>& argv, int runs, bool judgeStatus) {
  Arena arena(c);
  Tally tally;
  const Flippers flippers(arena, 2);
  long stolen = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int run = 0; run < runs; ++run) {
    auto result =
        test::Run(argv, {.cwd = arena.Shared(),
                         .runAsUser = c.asUser ? std::optional<uid_t>(kUser) : std::nullopt});
    const long now = flippers.Stolen();
    const auto problem = arena.Judge(judgeStatus ? std::optional<int>(result.status) : std::nullopt,
                                     result.err, now - stolen);
    stolen = now;
    ++tally.runs;
    (result.status == 0 ? tally.written : tally.refused)++;
    if (!problem.empty()) {
      // The tool's first wins in detail; the yardstick's are only counted.
      if (judgeStatus && tally.wins < 10) std::printf("  run %d: %s\n", run, problem.c_str());
      ++tally.wins;
      ++tally.kinds[problem.substr(0, problem.find(':'))];
    }
  }
  tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  tally.flips = flippers.Flips();
  return tally;
}

TEST(Race, NamesFlippedByAnotherUserNeverWinWithTheProtectionsOffOrOn) {
  if (::geteuid() != 0) NEEDED_IN_CI("acting as other users needs root");
  const auto openssl = test::FindProgram("openssl");
  if (openssl.empty() && std::getenv("CI") != nullptr) FAIL() << "openssl must be installed in CI";
  const int runs = runsPerCase();
  for (const bool on : {false, true}) {
    std::string why;
    const auto protections = Protections::Set(on, why);
    if (protections == nullptr) NEEDED_IN_CI("cannot set fs.protected_*: " + why);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (on ? ", protected" : ", unprotected"));
      const std::vector<std::string> argv =
          c.pair ? std::vector<std::string>{QUORVANE_BINARY, "gen-rsa", "-s",     "512", "-k",
                                            "key",           "-p",      "key.pub"}
                 : std::vector<std::string>{QUORVANE_BINARY, "gen-des", "-d", "key"};
      const Tally tool = race(c, argv, runs, true);
      std::printf(
          "race, %s, %s: %d wins in %d runs (%d written, %d refused; %ld flips), %.1f s%s\n",
          c.name, on ? "protected" : "unprotected", tool.wins, tool.runs, tool.written,
          tool.refused, tool.flips, tool.seconds, kindsOf(tool).c_str());
      if (!c.pair && !openssl.empty()) {
        const Tally peer = race(c, {openssl.string(), "genrsa", "-out", "key", "512"},
                                std::max(1, runs / 10), false);
        std::printf("  openssl genrsa -out in the same race: %d wins in %d runs%s\n", peer.wins,
                    peer.runs, kindsOf(peer).c_str());
      }
      std::fflush(stdout);
      if (const auto changed = protections->Changed(); !changed.empty()) {
        ADD_FAILURE() << "no verdict: " << changed;
        continue;
      }
      EXPECT_EQ(tool.wins, 0);
      // The attacker kept moving things in, and runs still wrote their key: most of them where
      // the kernel lets the attacker's links and files be (a pair with the protections on
      // needs both names free at once, which may happen in none of the runs).
      EXPECT_GT(tool.flips, tool.runs);
      if (!on) {
        EXPECT_GT(tool.written, tool.runs / 2);
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
