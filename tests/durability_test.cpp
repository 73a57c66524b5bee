// SPDX-License-Identifier: Apache-2.0
// Key files under stress: writers racing on the same paths, writers killed mid-way, a full disk.
// After each, every key path holds a whole key file, and a pair reported written is one key's.
// QUORVANE_STRESS_ROUNDS scales the rounds up for a longer run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>

#include "helpers.hpp"
#include "protections.hpp"

namespace quorvane {
namespace {

using test::Must;
using test::TempDir;

int rounds(int usual) {
  const char* scale = std::getenv("QUORVANE_STRESS_ROUNDS");
  return scale != nullptr ? std::atoi(scale) : usual;
}

// Starts the tool in `dir` with its output discarded; the caller waits for it or kills it.
test::Child start(const std::filesystem::path& dir, const std::vector<std::string>& words) {
  std::vector<std::string> argv{QUORVANE_BINARY};
  argv.insert(argv.end(), words.begin(), words.end());
  return test::Start(argv, {.cwd = dir, .output = test::Output::Discarded});
}

// Why the files at `dir` are not a whole 512-bit key pair each, or empty. The two halves may
// belong to different keys.
std::string wholenessProblem(const std::filesystem::path& dir) {
  const auto pair = rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "rsa-key");
  if (!pair) return pair.error().message();
  if (pair->PublicKey().N().BitLength() != 512 || pair->PublicKey().E() != 65537)
    return "public file not whole";
  if (pair->Primes().size() != 2 || pair->Primes()[0].BitLength() != 256 ||
      pair->Primes()[1].BitLength() != 256) {
    return "private file not whole";
  }
  return {};
}

TEST(Durability, RacingWritersLeaveOneKeysPair) {
  TempDir dir;
  const int n = rounds(60);
  for (int round = 0; round < n; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    auto a = start(dir.path(), {"gen-rsa", "-s", "512"});
    auto b = start(dir.path(), {"gen-rsa", "-s", "512"});
    ASSERT_EQ(a.Wait().status, 0);
    ASSERT_EQ(b.Wait().status, 0);
    const auto pair = Must(rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "rsa-key"));
    Must(pair.Validate());  // else a mixed pair
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"rsa-key", "rsa-key.pub"}));
}

TEST(Durability, ThreadsWritingOnePairTakeTurns) {
  TempDir dir;
  std::vector<rsa::RSAKey> keys;
  for (int i = 0; i < 4; ++i) {
    keys.push_back(Must(rsa::GenRSAKeys(512)));
  }
  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  for (const auto& key : keys) {
    writers.emplace_back([&, &key = key] {
      for (int i = 0; i < rounds(25); ++i) {
        if (!key.WriteTo(dir / "rsa-key.pub", dir / "rsa-key")) ++failures;
      }
    });
  }
  for (auto& writer : writers)
    writer.join();
  EXPECT_EQ(failures, 0);
  const auto pair = Must(rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "rsa-key"));
  Must(pair.Validate());
}

TEST(Durability, KilledRewritesLeaveWholeFiles) {
  TempDir dir;
  ASSERT_EQ(start(dir.path(), {"gen-rsa", "-s", "512"}).Wait().status, 0);
  ASSERT_EQ(start(dir.path(), {"gen-des"}).Wait().status, 0);
  std::mt19937 random(20261220);
  // Spread the kills over a whole run, from before the key is made to after the renames. A key
  // takes a random time to find, so a run's time is the median of a few.
  std::vector<std::chrono::steady_clock::duration> runTimes;
  for (int i = 0; i < 7; ++i) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(start(dir.path(), {"gen-rsa", "-s", "512"}).Wait().status, 0);
    runTimes.push_back(std::chrono::steady_clock::now() - started);
  }
  std::ranges::nth_element(runTimes, runTimes.begin() + 3);
  // The machine's load changes while the test runs: the span follows it, shorter after a run
  // that finished before its kill, longer after one that did not, so that about two runs in
  // three are killed and the rest show the end of a run.
  double span = std::chrono::duration<double, std::micro>(runTimes[3] * 3 / 2).count();
  std::uniform_real_distribution<double> fraction(0, 1);
  int killed = 0;
  const int n = rounds(150);
  for (int round = 0; round < n; ++round) {
    const bool des = round % 4 == 3;
    auto child = des ? start(dir.path(), {"gen-des"}) : start(dir.path(), {"gen-rsa", "-s", "512"});
    std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(span * fraction(random)));
    child.Kill(SIGKILL);
    const int status = child.Wait().status;
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    killed += status != 0;
    span *= status != 0 ? 1.05 : 0.9;
    const auto problem = wholenessProblem(dir.path());
    ASSERT_EQ(problem, "") << "round " << round;
    ASSERT_EQ(std::filesystem::file_size(dir / "des-key"), 24u) << "round " << round;
  }
  EXPECT_GT(killed, n / 4) << "the kills came too late to test anything";
  // Whatever a kill left behind, the next run works.
  ASSERT_EQ(start(dir.path(), {"gen-rsa", "-s", "512"}).Wait().status, 0);
  const auto pair = Must(rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "rsa-key"));
  Must(pair.Validate());
}

struct MemoryCase {
  const char* id;  // the test's name
  const char* name;
  bool pair;     // gen-rsa -s 512, else gen-des
  bool rewrite;  // over files of an earlier run, else at free names
  bool once;     // only that allocation fails, else it and every later one
};

constexpr MemoryCase kMemoryCases[] = {
    {"NewDesKeyMemoryGone", "a new DES key, memory gone from then on", false, false, false},
    {"NewDesKeyOneFailure", "a new DES key, one allocation failing", false, false, true},
    {"DesKeyOverTheOldMemoryGone", "a DES key over the old one, memory gone from then on", false,
     true, false},
    {"DesKeyOverTheOldOneFailure", "a DES key over the old one, one allocation failing", false,
     true, true},
    {"RsaPairOverTheOldMemoryGone", "an RSA pair over the old one, memory gone from then on", true,
     true, false},
    {"RsaPairOverTheOldOneFailure", "an RSA pair over the old one, one allocation failing", true,
     true, true},
};

// How ctest lists a case.
void PrintTo(const MemoryCase& c, std::ostream* out) {
  *out << c.name;
}

// What is wrong with the files after a run that ended with `status` and `err`, or nothing: a
// success leaves the whole new key, a failure one line and the old files (only a failure of the
// public file, named, may leave the new private one), and nothing else is left in `dir`.
std::string memoryOutcomeProblem(const std::filesystem::path& dir, const MemoryCase& c, int status,
                                 const std::string& err,
                                 const std::map<std::string, std::string>& old) {
  const std::vector<std::string> names = c.pair ? std::vector<std::string>{"rsa-key", "rsa-key.pub"}
                                                : std::vector<std::string>{"des-key"};
  if (TempDir::ListOf(dir) != (old.empty() && status != 0 ? std::vector<std::string>{} : names)) {
    std::string listed;
    for (const auto& name : TempDir::ListOf(dir))
      listed += name + " ";
    return "the directory holds: " + listed;
  }
  const auto now = [&](const std::string& name) { return test::ReadText(dir / name); };
  if (status == 0) {
    if (c.pair) return wholenessProblem(dir);
    return now("des-key").size() == 24 && (old.empty() || now("des-key") != old.at("des-key"))
               ? ""
               : "exit 0 without the new key";
  }
  if (status != 100) return "exit status " + std::to_string(status) + ": " + err;
  if (err.empty() || err.find('\n') != err.size() - 1) return "not one line: " + err;
  for (const auto& [name, text] : old) {
    if (now(name) == text) continue;
    const bool publicFailed = err.starts_with("write rsa-key.pub: ") ||
                              err.starts_with("open rsa-key.pub: ") ||
                              err.starts_with("rename rsa-key.pub: ");
    if (name != "rsa-key" || !publicFailed)
      return std::string("exit 100 and ").append(name).append(" changed: ").append(err);
  }
  return {};
}

// Memory running out at each allocation of a run in turn: every run either writes the whole new
// key and says so, or fails with one line and leaves the old files (and nothing new) behind.
// One test a case, which ctest runs side by side and times apart: a case's sweep is up to
// thousands of runs of the tool, and all six in one test took 17 of ctest's 25 minutes on two
// busy cores.
class MemoryRunningOut : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryRunningOut, AtAnyPointLeavesTheFilesAsTheStatusSays) {
  if (test::kSanitized) GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
  const MemoryCase& c = GetParam();
  TempDir dir;
  const std::vector<std::string> words = c.pair ? std::vector<std::string>{"gen-rsa", "-s", "512"}
                                                : std::vector<std::string>{"gen-des"};
  int failed = 0, written = 0;
  std::set<std::string> messages;
  std::map<std::string, std::string> old;
  for (int at = 1;; ++at) {
    // A failed run left the old files as they were: they serve the next run too.
    if (c.rewrite && old.empty()) {
      ASSERT_EQ(start(dir.path(), words).Wait().status, 0);
      for (const auto& name : TempDir::ListOf(dir.path()))
        old[name] = test::ReadText(dir / name);
    }
    std::vector<std::string> argv{QUORVANE_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    std::map<std::string, std::string> env{{"LD_PRELOAD", QUORVANE_FAILING_ALLOC},
                                           {"QUORVANE_FAIL_ALLOCATION", std::to_string(at)}};
    if (c.once) env.emplace("QUORVANE_FAIL_ONCE", "1");
    auto run = test::Run(argv, {.cwd = dir.path(), .env = env});
    constexpr std::string_view kNotReached = "allocation not reached\n";
    const bool reached = !run.err.ends_with(kNotReached);
    if (!reached) run.err.resize(run.err.size() - kNotReached.size());
    const auto problem = memoryOutcomeProblem(dir.path(), c, run.status, run.err, old);
    ASSERT_EQ(problem, "") << "allocation " << at;
    (run.status == 0 ? written : failed)++;
    if (run.status != 0) messages.insert(run.err.substr(0, run.err.size() - 1));
    if (run.status == 0 || !c.rewrite) {
      for (const auto& name : TempDir::ListOf(dir.path()))
        std::filesystem::remove(dir / name);
      old.clear();
    }
    if (!reached) break;
    ASSERT_LT(at, 5000) << "the sweep does not end";
  }
  EXPECT_GT(failed, 0) << "no allocation failure was seen";
  std::string seen;
  for (const auto& message : messages)
    seen += "\n    " + message;
  std::printf("%s: %d runs failed, %d wrote their key; messages:%s\n", c.name, failed, written,
              seen.c_str());
}

INSTANTIATE_TEST_SUITE_P(Durability, MemoryRunningOut, ::testing::ValuesIn(kMemoryCases),
                         [](const auto& param) { return std::string(param.param.id); });

// A small tmpfs of our own: root only.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      if (std::getenv("CI") != nullptr) FAIL() << "mount tmpfs: " << std::strerror(errno);
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount(dir.path().c_str());
  }
  // Fills the file system, then frees `spare` bytes.
  void fill(std::size_t spare) {
    const auto filler = dir / "filler";
    {
      std::FILE* f = std::fopen(filler.c_str(), "w");
      ASSERT_NE(f, nullptr);
      const std::string block(4096, 'f');
      while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
      }
      std::fclose(f);
    }
    std::filesystem::resize_file(filler, std::filesystem::file_size(filler) / 4096 * 4096 - spare);
  }
  test::RunResult run(const std::vector<std::string>& words) {
    std::vector<std::string> args{QUORVANE_BINARY};
    args.insert(args.end(), words.begin(), words.end());
    return test::Run(args, {.cwd = dir.path()});
  }

  TempDir dir;
  bool mounted = false;
};

TEST_F(FullDisk, RewritesLeaveTheOldKeysWhole) {
  ASSERT_EQ(run({"gen-rsa", "-s", "512"}).status, 0);
  ASSERT_EQ(run({"gen-des"}).status, 0);
  const auto oldPub = test::ReadText(dir / "rsa-key.pub");
  const auto oldPriv = test::ReadText(dir / "rsa-key");
  const auto oldDes = test::ReadText(dir / "des-key");
  fill(0);

  const auto rsa = run({"gen-rsa", "-s", "512"});
  EXPECT_EQ(rsa.status, 100);
  EXPECT_EQ(rsa.err, "write rsa-key: No space left on device\n");
  const auto des = run({"gen-des"});
  EXPECT_EQ(des.status, 100);
  EXPECT_EQ(des.err, "write des-key: No space left on device\n");
  EXPECT_EQ(test::ReadText(dir / "rsa-key.pub"), oldPub);
  EXPECT_EQ(test::ReadText(dir / "rsa-key"), oldPriv);
  EXPECT_EQ(test::ReadText(dir / "des-key"), oldDes);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"des-key", "filler", "rsa-key", "rsa-key.pub"}));
}

TEST_F(FullDisk, RoomForThePrivateFileOnlyPutsItInPlace) {
  ASSERT_EQ(run({"gen-rsa", "-s", "512"}).status, 0);
  const auto oldPub = test::ReadText(dir / "rsa-key.pub");
  const auto oldPriv = test::ReadText(dir / "rsa-key");
  fill(4096);  // one page: the private file's

  const auto rsa = run({"gen-rsa", "-s", "512"});
  EXPECT_EQ(rsa.status, 100);
  EXPECT_EQ(rsa.err, "write rsa-key.pub: No space left on device\n");
  EXPECT_EQ(test::ReadText(dir / "rsa-key.pub"), oldPub);
  EXPECT_NE(test::ReadText(dir / "rsa-key"), oldPriv);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"filler", "rsa-key", "rsa-key.pub"}));
}

// A descriptor limit at every size from too few to enough: a run reported as a success has
// synced something (the directory) after its last rename, so the new files survive a crash; a
// run that failed says why in one line. Needs strace, which traces the tool.
TEST(Durability, EveryDescriptorLimitSyncsTheRenamesOfASuccess) {
  if (test::kSanitized) GTEST_SKIP() << "the sanitizers' run-time needs more descriptors to start";
  const auto strace = test::FindProgram("strace");
  if (strace.empty()) NEEDED_IN_CI("strace is not installed");
  TempDir dir;
  ASSERT_EQ(start(dir.path(), {"gen-rsa", "-s", "512"}).Wait().status, 0);
  int written = 0, failed = 0;
  for (int limit = 5; limit <= 16; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    // The limit is the tool's alone; what the test inherited above standard error is closed.
    const auto run = test::Run({strace.string(), "-f", "-qq", "-o", "trace", "-e",
                                "trace=fsync,rename,renameat,renameat2", "/bin/sh", "-c",
                                "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " +
                                    std::to_string(limit) + "; exec \"$0\" gen-rsa -s 512",
                                QUORVANE_BINARY},
                               {.cwd = dir.path()});
    const std::string trace = test::ReadText(dir / "trace");
    if (run.status == 0) {
      ++written;
      const auto renamed = trace.rfind("rename");
      ASSERT_NE(renamed, std::string::npos) << trace;
      EXPECT_NE(trace.find("fsync(", renamed), std::string::npos) << trace;
    } else {
      ++failed;
      EXPECT_EQ(run.status, 100) << run.err;
      EXPECT_TRUE(run.err.ends_with(": Too many open files\n")) << run.err;
    }
    const auto pair = rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "rsa-key");
    EXPECT_TRUE(pair) << pair.error().message();
  }
  EXPECT_GT(written, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace quorvane
