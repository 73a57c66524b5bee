// SPDX-License-Identifier: Apache-2.0
// The tool's faults: permissions, odd files, interrupted writes. Permission cases run as an
// unprivileged user, since root ignores file modes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <quorvane/crypto/rsa.hpp>

#include "helpers.hpp"

namespace quorvane {
namespace {

using test::Must;

using test::TempDir;

test::RunResult runAs(const TempDir& dir, const std::vector<std::string>& args,
                      std::optional<uid_t> user = test::UnprivilegedUser()) {
  std::vector<std::string> argv{QUORVANE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::Run(argv, {.cwd = dir.path(), .runAsUser = user});
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    test::GiveToUnprivileged(dir.path(), 0755);
    std::filesystem::create_directory(dir / "ro");
    test::GiveToUnprivileged(dir / "ro", 0555);
  }
  TempDir dir;
};

TEST_F(Faults, ReadOnlyDirectoryRefusesTheKeyFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"des key", {"gen-des", "-d", "ro/k"}, "open ro/k: Permission denied\n", {"ro"}},
      {"private key: nothing written",
       {"gen-rsa", "-s", "512", "-k", "ro/k"},
       "open ro/k: Permission denied\n",
       {"ro"}},
      {"public key: the private key stays",
       {"gen-rsa", "-s", "512", "-p", "ro/k.pub"},
       "open ro/k.pub: Permission denied\n",
       {"ro", "rsa-key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "rsa-key");
    const auto result = runAs(dir, c.args);
    EXPECT_EQ(result.status, 100);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(dir.List(), c.files);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "ro"));
  }
}

// A directory that takes no new file still lets the tool rewrite key files it may write.
TEST_F(Faults, ReadOnlyDirectoryStillRewritesWritableKeyFiles) {
  for (const char* name : {"ro/d", "ro/k", "ro/k.pub"}) {
    test::WriteText(dir / name, "old");
    test::GiveToUnprivileged(dir / name, 0640);
  }
  const auto des = runAs(dir, {"gen-des", "-d", "ro/d"});
  EXPECT_EQ(des.status, 0) << des.err;
  EXPECT_EQ(std::filesystem::file_size(dir / "ro/d"), 24u);
  const auto rsa = runAs(dir, {"gen-rsa", "-s", "512", "-p", "ro/k.pub", "-k", "ro/k"});
  EXPECT_EQ(rsa.status, 0) << rsa.err;
  const auto key = Must(rsa::LoadRSAKeys(dir / "ro/k.pub", dir / "ro/k"));
  Must(key.Validate());
  EXPECT_EQ(test::ModeOf(dir / "ro/k.pub"), 0640u);
  EXPECT_EQ((std::vector<std::string>{"d", "k", "k.pub"}), test::TempDir::ListOf(dir / "ro"));
}

// Every kind of path a key may be written to, through a shell as users give them: the status,
// both streams, and what is on disk afterwards. `$Q` is the tool.
TEST(KeyPaths, EveryKindOfPathEndsAsAUserExpects) {
  struct Case {
    const char* name;
    std::string script;
    int status;
    std::string out;
    std::string err;
    std::string check;  // a script whose output must be `state`
    std::string state;
  };
  const Case cases[] = {
      {"a device is written in place", R"("$Q" gen-des -d /dev/full)", 100, "",
       "write /dev/full: No space left on device\n", "stat -c %F /dev/full",
       "character special file\n"},
      {"standard output into a pipe", R"("$Q" gen-des -d /dev/stdout | wc -c)", 0, "24\n", "", "",
       ""},
      {"standard output into a file", R"("$Q" gen-des -d /dev/stdout > out)", 0, "", "",
       "wc -c < out", "24\n"},
      // The reading end is open before the tool starts: a FIFO without a reader is an error.
      // The shell keeps only that end (opened beside a writing one, which is closed), so that
      // the read ends when the tool's writing end closes, however much the tool wrote.
      {"a FIFO with a reader",
       R"(mkfifo f; exec 3<>f 4<f 3>&-; "$Q" gen-des -d f; s=$?; head -c 25 <&4 > got; exit $s)", 0,
       "", "", "stat -c %F f; wc -c < got", "fifo\n24\n"},
      {"a FIFO without a reader", R"(mkfifo f; timeout 10 "$Q" gen-des -d f)", 100, "",
       "open f: No such device or address\n", "stat -c %F f", "fifo\n"},
      {"a symbolic link is followed and stays",
       "mkdir keys; ln -s keys/real link; echo old > keys/real; chmod 640 keys/real; "
       R"("$Q" gen-des -d link)",
       0, "", "", "readlink link; stat -c '%a %s' keys/real; ls -A keys",
       "keys/real\n640 24\nreal\n"},
      {"a dangling link creates its target",
       R"(umask 022; ln -s target link; "$Q" gen-des -d link)", 0, "", "",
       "readlink link; stat -c '%a %s' target", "target\n600 24\n"},
      {"an existing file keeps its bits", R"(echo old > k; chmod 604 k; "$Q" gen-des -d k)", 0, "",
       "", "stat -c '%a %s' k", "604 24\n"},
      {"a new public file is 0644 less the umask",
       R"(umask 027; "$Q" gen-rsa -s 512 -p k.pub -k k)", 0, "", "", "stat -c %a k.pub k",
       "640\n600\n"},
      {"one path for both files holds the public key, owner only",
       R"(umask 022; "$Q" gen-rsa -s 512 -p k -k k)", 0, "", "", "stat -c %a k; wc -l < k",
       "600\n1\n"},
      {"a hard link keeps the old key", R"(echo old > k; ln k other; "$Q" gen-des -d k)", 0, "", "",
       "cat other; stat -c %s k", "old\n24\n"},
      {"a pair given as two hard links of one file: each name gets its own",
       R"(echo old > k; chmod 600 k; ln k k.pub; "$Q" gen-rsa -s 512 -p k.pub -k k)", 0, "", "",
       "wc -l < k; tail -n 1 k.pub; echo; stat -c '%a %h' k k.pub", "2\n65537\n600 1\n600 1\n"},
      {"a line feed in a path stays in one line",
       R"sh("$Q" gen-des -d "$(printf 'nodir/x\nwrite des-key: forged')")sh", 100, "",
       "open nodir/x\\nwrite des-key: forged: No such file or directory\n", "ls -A", ""},
      {"help into a full device", R"("$Q" -h > /dev/full)", 100, "",
       "write standard output: No space left on device\n", "", ""},
      {"help with standard output closed", R"("$Q" -h >&-)", 100, "",
       "write standard output: Bad file descriptor\n", "", ""},
      {"a refused line into a full device", R"("$Q" > /dev/full)", 100, "",
       "Please specify one command of: gen-des or gen-rsa\n"
       "write standard output: No space left on device\n",
       "", ""},
      {"candidates into a full device", R"(QUORVANE_COMPLETION=1 "$Q" gen > /dev/full)", 100, "",
       "write standard output: No space left on device\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const auto result = test::Run({"/bin/sh", "-c", c.script},
                                  {.cwd = work.path(), .env = {{"Q", QUORVANE_BINARY}}});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    if (!c.check.empty()) {
      const auto state = test::Run({"/bin/sh", "-c", c.check}, {.cwd = work.path()});
      EXPECT_EQ(state.out, c.state) << state.err;
    }
    for (const auto& name : work.List()) {
      EXPECT_EQ(name.find("quorvane-new"), std::string::npos) << "a temporary was left: " << name;
    }
  }
}

// strace makes the first write fail with EINTR, as a signal would; the retry must write the
// whole file and the command must succeed.
TEST_F(Faults, AnInterruptedWriteIsRetried) {
  const auto strace = test::FindProgram("strace");
  if (strace.empty()) {
    REQUIRED_IN_CI("strace");
  }
  for (const std::string command : {"gen-des", "gen-rsa"}) {
    SCOPED_TRACE(command);
    TempDir work, logs;
    const auto result =
        test::Run({strace.string(), "-f", "-o", (logs / "trace").string(), "-e", "trace=write",
                   "-e", "inject=write:error=EINTR:when=1", QUORVANE_BINARY, command},
                  // LeakSanitizer cannot run under ptrace.
                  {.cwd = work.path(), .env = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(test::ReadText(logs / "trace").find("EINTR"), std::string::npos)
        << "the fault was not injected";
    if (command == "gen-des") {
      EXPECT_EQ(std::filesystem::file_size(work / "des-key"), 24u);
    } else {
      const auto key = Must(rsa::LoadRSAKeys(work / "rsa-key.pub", work / "rsa-key"));
      EXPECT_EQ(key.Primes().size(), 2u);
      EXPECT_EQ(key.PublicKey().N().BitLength(), 1024);
    }
  }
}

// The commands use no OpenSSL provider (key generation runs on its big numbers and the
// kernel's random source), so none of them pays for reading OpenSSL's configuration.
TEST_F(Faults, CommandsLoadNoOpenSSLConfiguration) {
  const auto strace = test::FindProgram("strace");
  if (strace.empty()) {
    REQUIRED_IN_CI("strace");
  }
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {{{"gen-des"}, 0},
                        {{"-h"}, 0},
                        {{"gen-rsa", "-s", "abc"}, 1},
                        {{"gen-rsa", "-s", "512"}, 0},
                        {{"gen-rsa"}, 0}};
  for (const auto& [args, status] : cases) {
    SCOPED_TRACE(args.front() + " " + (args.size() > 1 ? args[1] : ""));
    TempDir work, logs;
    std::vector<std::string> argv{
        strace.string(),     "-f",           "-o", (logs / "trace").string(), "-e",
        "trace=openat,open", QUORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run =
        test::Run(argv, {.cwd = work.path(), .env = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
    const std::string trace = test::ReadText(logs / "trace");
    EXPECT_EQ(run.status, status) << run.err;
    ASSERT_NE(trace.find("openat"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("openssl.cnf"), std::string::npos) << trace;
  }
}

// What /proc/PID/stat says of a process: its name, its state, and the processor time it has
// used, in clock ticks (user and system).
struct ProcessStat {
  std::string name;
  char state = '?';
  long ticks = 0;
};

std::optional<ProcessStat> processStat(pid_t pid) {
  const std::string text = test::ReadText("/proc/" + std::to_string(pid) + "/stat");
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  ProcessStat stat{.name = text.substr(open + 1, close - open - 1)};
  std::istringstream fields(text.substr(close + 1));
  std::string skipped;
  fields >> stat.state;
  // utime and stime are the 14th and 15th fields; the state is the 3rd.
  for (int field = 4; field < 14; ++field)
    fields >> skipped;
  long user = 0, system = 0;
  if (!(fields >> user >> system)) return {};
  stat.ticks = user + system;
  return stat;
}

// The tool holds keys for its whole run: it is never dumpable, so no core file of it is
// written and no other process of its user may read its memory; its /proc entries then belong
// to root. A key of 16384 bits takes long enough to watch it. The waits are measured in the
// tool's own processor time, not the clock's, so that a loaded machine does not cut them short.
TEST_F(Faults, TheToolIsNotDumpableForItsWholeRun) {
  const auto user = test::UnprivilegedUser();
  if (!user || *user == ::getuid()) {
    REQUIRED_IN_CI("root, to run the tool as another user");
  }
  auto child =
      test::Start({QUORVANE_BINARY, "gen-rsa", "-s", "16384"},
                  {.cwd = dir.path(), .runAsUser = user, .output = test::Output::Discarded});
  const std::string proc = "/proc/" + std::to_string(child.Pid());
  // Its name, which every user may read, tells when the tool itself runs; a child that ended
  // before (it failed to become the user or to start the tool) stays a zombie until waited for.
  for (;;) {
    const auto stat = processStat(child.Pid());
    if (!stat) {
      FAIL() << "the child's /proc entry is gone";
    }
    if (stat->name == "quorvane") break;
    ASSERT_NE(stat->state, 'Z') << "the tool never ran";
    ::usleep(1000);
  }
  // The tool turns itself non-dumpable first thing: its entries are root's before it has used
  // a second of processor time (its start-up takes milliseconds; the key, minutes).
  const long second = ::sysconf(_SC_CLK_TCK);
  const std::string entries[] = {"/status", "/mem", "/environ"};
  struct stat st{};
  for (;;) {
    ASSERT_EQ(::stat((proc + "/status").c_str(), &st), 0) << "the tool ended before it was seen";
    if (st.st_uid == 0) break;
    const auto stat = processStat(child.Pid());
    if (!stat) {
      FAIL() << "the tool's /proc entry is gone";
    }
    ASSERT_NE(stat->state, 'Z') << "the tool ended before it was seen";
    if (stat->ticks > second) break;
    ::usleep(1000);
  }
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry);
    ASSERT_EQ(::stat((proc + entry).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
  }
  const std::string status = test::ReadText(proc + "/status");
  EXPECT_NE(status.find("Uid:\t" + std::to_string(*user) + '\t'), std::string::npos) << status;
  child.Kill(SIGKILL);
}

// A core dump of a process holding a used Triple-DES key and RSA key shows neither the key's
// bytes nor any private number's decimal digits: the library keeps them in pages a dump leaves
// out. A run that keeps a plain copy of the Triple-DES key shows that the search finds one.
TEST_F(Faults, CoreDumpsHoldNoKeyBytesAndNoPrivateDigits) {
  const auto gcore = test::FindProgram("gcore");
  if (gcore.empty()) {
    REQUIRED_IN_CI("gcore (gdb)");
  }
  if (::getuid() != 0) GTEST_SKIP() << "dumping another process needs root";
  if (test::kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory makes the dump tens of GB";
  const TempDir keys;
  ASSERT_EQ(test::Run({QUORVANE_BINARY, "gen-des"}, {.cwd = keys.path()}).status, 0);
  ASSERT_EQ(test::Run({QUORVANE_BINARY, "gen-rsa", "-s", "1024"}, {.cwd = keys.path()}).status, 0);
  const std::string desKey = test::ReadText(keys / "des-key");
  ASSERT_EQ(desKey.size(), 24u);
  std::vector<std::pair<std::string, std::string>> secrets{{"the Triple-DES key", desKey}};
  const std::string privateText = test::ReadText(keys / "rsa-key");
  std::size_t line = 0;
  for (std::size_t start = 0; start < privateText.size(); ++line) {
    const std::size_t end = privateText.find('\n', start);
    const std::string number = privateText.substr(start, end - start);
    ASSERT_GT(number.size(), 100u);
    secrets.emplace_back("private number " + std::to_string(line + 1), number);
    // A part of its digits too: a copy cut short is still a leak.
    secrets.emplace_back("40 digits of private number " + std::to_string(line + 1),
                         number.substr(number.size() / 2, 40));
    start = end == std::string::npos ? end : end + 1;
  }
  ASSERT_EQ(line, 3u) << "D, p and q";

  for (const bool plainCopy : {true, false}) {
    SCOPED_TRACE(plainCopy ? "with a plain copy" : "the library alone");
    const TempDir out;
    std::vector<std::string> argv{QUORVANE_KEY_HOLDER};
    if (plainCopy) argv.emplace_back("--plain-copy");
    for (const char* name : {"des-key", "rsa-key.pub", "rsa-key"})
      argv.push_back((keys / name).string());
    argv.push_back(out.path().string());
    auto holder = test::Start(argv, {.output = test::Output::Discarded});
    // Until it holds the keys, or has ended (a zombie until waited for) without getting there.
    while (!std::filesystem::exists(out / "ready")) {
      const auto stat = processStat(holder.Pid());
      ASSERT_TRUE(stat && stat->state != 'Z') << "the holder ended before it got ready";
      ::usleep(1000);
    }
    const std::string pid = std::to_string(holder.Pid());
    const auto dumped = test::Run({gcore.string(), "-o", (out / "core").string(), pid});
    ASSERT_EQ(dumped.status, 0) << dumped.out << dumped.err;
    holder.Kill(SIGKILL);
    const auto corePath = out / ("core." + pid);
    // A plain process dumps in a few MB; anything far larger is not read into memory.
    ASSERT_LT(std::filesystem::file_size(corePath), std::uintmax_t{1} << 30);
    const std::string core = test::ReadText(corePath);
    ASSERT_GT(core.size(), 100000u);
    EXPECT_EQ(core.find(desKey) != std::string::npos, plainCopy);
    if (!plainCopy) {
      for (const auto& [name, text] : secrets) {
        EXPECT_EQ(core.find(text), std::string::npos) << name << " is in the dump";
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
