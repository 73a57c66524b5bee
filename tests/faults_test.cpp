// SPDX-License-Identifier: Apache-2.0
// Faults: permissions, odd files, interrupted writes. Permission cases run as an unprivileged
// user, since root ignores file modes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "crypto/des.hpp"
#include "crypto/rsa.hpp"
#include "tests/helpers.hpp"

namespace quorvane {
namespace {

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

std::string loadDes(const std::string& path) {
  const auto key = des::LoadDESKey(path);
  return key ? "loaded" : key.error().message();
}

std::string loadRsa(const std::string& path) {
  const auto key = rsa::LoadRSAKeys(path + ".pub", path);
  return key ? "loaded" : key.error().message();
}

TEST_F(Faults, UnreadableKeyFilesGiveTheSystemsReason) {
  const auto desKey = dir / "des-key";
  test::WriteText(desKey, std::string(24, 'k'));
  test::GiveToUnprivileged(desKey, 0000);
  EXPECT_EQ(test::RunUnprivileged(&loadDes, desKey.string()),
            "open " + desKey.string() + ": Permission denied");

  const auto rsaKey = dir / "rsa-key";
  test::WriteText(dir / "rsa-key.pub", "3233\n17");
  test::WriteText(rsaKey, "2753\n61\n53");
  test::GiveToUnprivileged(rsaKey, 0000);
  EXPECT_EQ(test::RunUnprivileged(&loadRsa, rsaKey.string()),
            "open " + rsaKey.string() + ": Permission denied");
}

TEST_F(Faults, HugeKeyFilesAreRefusedWithAnError) {
  const std::string huge(30 * 1024 * 1024, '7');
  test::WriteText(dir / "des-key", huge);
  test::WriteText(dir / "rsa-key.pub", huge + "\n65537");
  test::WriteText(dir / "rsa-key", huge);
  test::WriteText(dir / "small.pub", "15\n65537");
  const auto tooLarge = [](const std::filesystem::path& path) {
    return "read " + path.string() + ": too large for a key file (over 1048576 bytes)";
  };
  const auto des = des::LoadDESKey(dir / "des-key");
  ASSERT_FALSE(des);
  EXPECT_EQ(des.error().message(), tooLarge(dir / "des-key"));
  const auto pub = rsa::LoadRSAPubKey(dir / "rsa-key.pub");
  ASSERT_FALSE(pub);
  EXPECT_EQ(pub.error().message(), tooLarge(dir / "rsa-key.pub"));
  const auto pair = rsa::LoadRSAKeys(dir / "small.pub", dir / "rsa-key");
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().message(), tooLarge(dir / "rsa-key"));
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    const auto endless = des::LoadDESKey(device);
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().message(), tooLarge(device));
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
      const auto key = rsa::LoadRSAKeys(work / "rsa-key.pub", work / "rsa-key");
      ASSERT_TRUE(key) << key.error().message();
      EXPECT_EQ(key->Primes().size(), 2u);
      EXPECT_EQ(key->N().BitLength(), 1024);
    }
  }
}

// gen-des, the help and a refused line need nothing of OpenSSL: its configuration and
// providers are never loaded for them.
TEST_F(Faults, StartUpLoadsNoOpenSSLConfiguration) {
  const auto strace = test::FindProgram("strace");
  if (strace.empty()) {
    REQUIRED_IN_CI("strace");
  }
  struct Case {
    std::vector<std::string> args;
    bool loadsOpenSSL;
  };
  const Case cases[] = {{{"gen-des"}, false},
                        {{"-h"}, false},
                        {{"gen-rsa", "-s", "abc"}, false},
                        {{"gen-rsa", "-s", "512"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    TempDir work, logs;
    std::vector<std::string> argv{
        strace.string(),     "-f",           "-o", (logs / "trace").string(), "-e",
        "trace=openat,open", QUORVANE_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    (void)test::Run(argv, {.cwd = work.path(), .env = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
    const std::string trace = test::ReadText(logs / "trace");
    ASSERT_NE(trace.find("openat"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("openssl.cnf") != std::string::npos, c.loadsOpenSSL) << trace;
  }
}

}  // namespace
}  // namespace quorvane
