// SPDX-License-Identifier: Apache-2.0
// End-to-end tests: the real binary in a temporary directory, its standard output, standard
// error, exit status and the files it leaves, byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <quorvane/crypto/rsa.hpp>
#include <quorvane/utils/utils.hpp>

#include "helpers.hpp"

namespace quorvane {
namespace {

using test::ReadText;
using test::RunOptions;
using test::TempDir;

const std::string kTopHelp =
    "Usage:\n"
    "  quorvane [OPTIONS] <gen-des | gen-rsa>\n"
    "\n"
    "Help Options:\n"
    "  -h, --help  Show this help message\n"
    "\n"
    "Available commands:\n"
    "  gen-des  Generate a TripleDES key\n"
    "  gen-rsa  Generate a RSA key pair\n";

const std::string kDesHelp =
    "Usage:\n"
    "  quorvane [OPTIONS] gen-des [gen-des-OPTIONS]\n"
    "\n"
    "Generate a TripleDES key\n"
    "\n"
    "Help Options:\n"
    "  -h, --help         Show this help message\n"
    "\n"
    "[gen-des command options]\n"
    "      -d, --des-key= DES key path (default: des-key)\n";

const std::string kRsaHelp =
    "Usage:\n"
    "  quorvane [OPTIONS] gen-rsa [gen-rsa-OPTIONS]\n"
    "\n"
    "Generate a RSA key pair\n"
    "\n"
    "Help Options:\n"
    "  -h, --help              Show this help message\n"
    "\n"
    "[gen-rsa command options]\n"
    "      -p, --rsa-pub-key=  RSA public key path (default: rsa-key.pub)\n"
    "      -k, --rsa-priv-key= RSA private key path (default: rsa-key)\n"
    "      -s, --key-size=     RSA key size (default: 1024)\n";

const std::string kRsaHelp60 =
    "Usage:\n"
    "  quorvane [OPTIONS] gen-rsa [gen-rsa-OPTIONS]\n"
    "\n"
    "Generate a RSA key pair\n"
    "\n"
    "Help Options:\n"
    "  -h, --help              Show this help message\n"
    "\n"
    "[gen-rsa command options]\n"
    "      -p, --rsa-pub-key=  RSA public key path (default:\n"
    "                          rsa-key.pub)\n"
    "      -k, --rsa-priv-key= RSA private key path (default:\n"
    "                          rsa-key)\n"
    "      -s, --key-size=     RSA key size (default: 1024)\n";

// 20 columns: the descriptions get the minimum of 10, and a word longer than that is cut
// with a hyphen.
const std::string kRsaHelp20 =
    "Usage:\n"
    "  quorvane [OPTIONS] gen-rsa [gen-rsa-OPTIONS]\n"
    "\n"
    "Generate a RSA key\n"
    "pair\n"
    "\n"
    "Help Options:\n"
    "  -h, --help              Show this\n"
    "                          help\n"
    "                          message\n"
    "\n"
    "[gen-rsa command options]\n"
    "      -p, --rsa-pub-key=  RSA\n"
    "                          public\n"
    "                          key path\n"
    "                          (default:\n"
    "                          rsa-key.p-\n"
    "                          ub)\n"
    "      -k, --rsa-priv-key= RSA\n"
    "                          private\n"
    "                          key path\n"
    "                          (default:\n"
    "                          rsa-key)\n"
    "      -s, --key-size=     RSA key\n"
    "                          size\n"
    "                          (default:\n"
    "                          1024)\n";

using Check = std::function<void(const TempDir&)>;

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> files;  // what the working directory holds afterwards
  Check check = nullptr;
  RunOptions options = {};
  std::vector<std::string> dirs = {};  // made before the run
};

test::RunResult runIn(const TempDir& dir, const std::vector<std::string>& args,
                      RunOptions options = {}) {
  std::vector<std::string> argv{QUORVANE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  options.cwd = dir.path();
  return test::Run(argv, options);
}

std::size_t sizeOf(const TempDir& dir, const std::string& name) {
  return std::filesystem::file_size(dir / name);
}

Check desKeyAt(const std::string& name) {
  return [name](const TempDir& dir) {
    EXPECT_EQ(sizeOf(dir, name), 24u) << name;
    EXPECT_EQ(test::ModeOf(dir / name), 0600u) << name;
  };
}

Check rsaKeysAt(const std::string& pub, const std::string& priv, int bits) {
  return [=](const TempDir& dir) {
    const auto key = rsa::LoadRSAKeys(dir / pub, dir / priv);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(key->N().BitLength(), bits);
    EXPECT_EQ(key->Primes().size(), 2u);
    const std::string pubText = ReadText(dir / pub);
    EXPECT_EQ(std::count(pubText.begin(), pubText.end(), '\n'), 1);
    EXPECT_TRUE(pubText.ends_with("\n65537"));
    const std::string privText = ReadText(dir / priv);
    EXPECT_EQ(std::count(privText.begin(), privText.end(), '\n'), 2);
    EXPECT_NE(privText.back(), '\n');
    EXPECT_EQ(test::ModeOf(dir / priv), 0600u);
    EXPECT_EQ(test::ModeOf(dir / pub), 0644u);
  };
}

std::string keySizeInvalid(const std::string& text, const std::string& reason) {
  return "invalid argument for flag `-s, --key-size' (expected int): ParseInt64: parsing \"" +
         text + "\": " + reason + "\n";
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      for (const auto& d : c.dirs)
        std::filesystem::create_directories(dir / d);
      const auto result = runIn(dir, c.args, c.options);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(dir.List(), c.files);
      if (c.check) c.check(dir);
    }
  }

 private:
  mode_t oldMask_ = 0;
};

TEST_F(CommandLine, TopLevelWordsAndHelp) {
  runCases({
      {"no words", {}, 1, kTopHelp, "Please specify one command of: gen-des or gen-rsa\n", {}},
      {"near gen-des",
       {"gen-res"},
       1,
       kTopHelp,
       "Unknown command `gen-res', did you mean `gen-des'?\n",
       {}},
      {"tie goes to the first name",
       {"gen-xxx"},
       1,
       kTopHelp,
       "Unknown command `gen-xxx', did you mean `gen-des'?\n",
       {}},
      {"near gen-rsa",
       {"gen-rs"},
       1,
       kTopHelp,
       "Unknown command `gen-rs', did you mean `gen-rsa'?\n",
       {}},
      {"too far from both",
       {"gen"},
       1,
       kTopHelp,
       "Unknown command `gen'. Please specify one command of: gen-des or gen-rsa\n",
       {}},
      {"later words never looked at",
       {"foo", "--bogus"},
       1,
       kTopHelp,
       "Unknown command `foo'. Please specify one command of: gen-des or gen-rsa\n",
       {}},
      {"double dash makes the command a plain word",
       {"--", "gen-des"},
       1,
       kTopHelp,
       "Unknown command `gen-des', did you mean `gen-des'?\n",
       {}},
      {"empty word",
       {""},
       1,
       kTopHelp,
       "Unknown command `'. Please specify one command of: gen-des or gen-rsa\n",
       {}},
      {"lone dash is a plain word",
       {"-"},
       1,
       kTopHelp,
       "Unknown command `-'. Please specify one command of: gen-des or gen-rsa\n",
       {}},
      {"triple dash is a plain word",
       {"---x"},
       1,
       kTopHelp,
       "Unknown command `---x'. Please specify one command of: gen-des or gen-rsa\n",
       {}},
      {"case matters",
       {"GEN-DES"},
       1,
       kTopHelp,
       "Unknown command `GEN-DES'. Please specify one command of: gen-des or gen-rsa\n",
       {}},
      {"short help", {"-h"}, 0, kTopHelp + "\n", "", {}},
      {"long help", {"--help"}, 0, kTopHelp + "\n", "", {}},
      {"help acts where it stands", {"--help", "gen-des"}, 0, kTopHelp + "\n", "", {}},
      {"command options only after the command",
       {"-d", "x", "gen-des"},
       1,
       kTopHelp,
       "unknown flag `d'\n",
       {}},
      {"unknown long option", {"--nope"}, 1, kTopHelp, "unknown flag `nope'\n", {}},
      {"unknown long option with a value", {"--nope=1"}, 1, kTopHelp, "unknown flag `nope'\n", {}},
      {"help takes no value",
       {"--help=yes"},
       1,
       kTopHelp,
       "bool flag `-h, --help' cannot have an argument\n",
       {}},
      {"short help takes no value",
       {"-h=yes"},
       1,
       kTopHelp,
       "bool flag `-h, --help' cannot have an argument\n",
       {}},
      {"stdin from a file: 80 columns",
       {"-h"},
       0,
       kTopHelp + "\n",
       "",
       {},
       nullptr,
       {.stdinText = "not a terminal"}},
      {"renamed binary",
       {"-h"},
       0,
       "Usage:\n  qv [OPTIONS] <gen-des | gen-rsa>\n" + kTopHelp.substr(kTopHelp.find("\n\n") + 1) +
           "\n",
       "",
       {},
       nullptr,
       {.argv0 = "/some/where/qv"}},
      {"no program name", {"-h"}, 0, kTopHelp + "\n", "", {}, nullptr, {.argv0 = ""}},
  });
}

TEST_F(CommandLine, GenDes) {
  runCases({
      {"default path", {"gen-des"}, 0, "", "", {"des-key"}, desKeyAt("des-key")},
      {"attached short",
       {"gen-des", "-dkeys/a"},
       0,
       "",
       "",
       {"keys"},
       desKeyAt("keys/a"),
       {},
       {"keys"}},
      {"short and next word",
       {"gen-des", "-d", "keys/a"},
       0,
       "",
       "",
       {"keys"},
       desKeyAt("keys/a"),
       {},
       {"keys"}},
      {"short with =",
       {"gen-des", "-d=keys/a"},
       0,
       "",
       "",
       {"keys"},
       desKeyAt("keys/a"),
       {},
       {"keys"}},
      {"long and next word",
       {"gen-des", "--des-key", "keys/a"},
       0,
       "",
       "",
       {"keys"},
       desKeyAt("keys/a"),
       {},
       {"keys"}},
      {"long with =",
       {"gen-des", "--des-key=keys/a"},
       0,
       "",
       "",
       {"keys"},
       desKeyAt("keys/a"),
       {},
       {"keys"}},
      {"plain words have no effect",
       {"gen-des", "extra", "words"},
       0,
       "",
       "",
       {"des-key"},
       desKeyAt("des-key")},
      {"options after plain words",
       {"gen-des", "extra", "-d", "k"},
       0,
       "",
       "",
       {"k"},
       desKeyAt("k")},
      {"double dash ends the options",
       {"gen-des", "--", "-d", "x"},
       0,
       "",
       "",
       {"des-key"},
       desKeyAt("des-key")},
      {"lone dash is a path", {"gen-des", "-d", "-"}, 0, "", "", {"-"}, desKeyAt("-")},
      {"last value wins", {"gen-des", "-d", "a", "-d", "b"}, 0, "", "", {"b"}, desKeyAt("b")},
      {"attached value looks like an option", {"gen-des", "-dh"}, 0, "", "", {"h"}, desKeyAt("h")},
      {"quoted path with a space",
       {"gen-des", "-d", "\"a b\""},
       0,
       "",
       "",
       {"a b"},
       desKeyAt("a b")},
      {"quoted path with an escape",
       {"gen-des", "--des-key=\"tab\\there\""},
       0,
       "",
       "",
       {"tab\there"},
       desKeyAt("tab\there")},
      {"unclosed quote",
       {"gen-des", "-d", "\"abc"},
       1,
       kDesHelp,
       "invalid argument for flag `-d, --des-key' (expected string): invalid syntax\n",
       {}},
      {"no value",
       {"gen-des", "-d"},
       1,
       kDesHelp,
       "expected argument for flag `-d, --des-key'\n",
       {}},
      {"option word as value",
       {"gen-des", "-d", "-h"},
       1,
       kDesHelp,
       "expected argument for flag `-d, --des-key', but got option `-h'\n",
       {}},
      {"double dash as value",
       {"gen-des", "--des-key", "--"},
       1,
       kDesHelp,
       "expected argument for flag `-d, --des-key', but got double dash `--'\n",
       {}},
      {"help ends the reading", {"gen-des", "-h", "-d", "x"}, 0, kDesHelp + "\n", "", {}},
      {"help after an option", {"gen-des", "-d", "x", "--help"}, 0, kDesHelp + "\n", "", {}},
      {"error before help", {"gen-des", "--nope", "-h"}, 1, kDesHelp, "unknown flag `nope'\n", {}},
      {"gen-rsa option in gen-des",
       {"gen-des", "-s", "512"},
       1,
       kDesHelp,
       "unknown flag `s'\n",
       {}},
      {"missing directory",
       {"gen-des", "-d", "nodir/k"},
       100,
       "",
       "open nodir/k: No such file or directory\n",
       {}},
      {"path is a directory",
       {"gen-des", "-d", "sub"},
       100,
       "",
       "open sub: Is a directory\n",
       {"sub"},
       nullptr,
       {},
       {"sub"}},
      {"empty path", {"gen-des", "-d", ""}, 100, "", "open : No such file or directory\n", {}},
      {"device full",
       {"gen-des", "-d", "/dev/full"},
       100,
       "",
       "write /dev/full: No space left on device\n",
       {}},
  });
}

TEST_F(CommandLine, GenRsa) {
  runCases({
      {"defaults",
       {"gen-rsa"},
       0,
       "",
       "",
       {"rsa-key", "rsa-key.pub"},
       rsaKeysAt("rsa-key.pub", "rsa-key", 1024)},
      {"key size",
       {"gen-rsa", "-s", "2048"},
       0,
       "",
       "",
       {"rsa-key", "rsa-key.pub"},
       rsaKeysAt("rsa-key.pub", "rsa-key", 2048)},
      {"odd size and both paths",
       {"gen-rsa", "--key-size=777", "-p", "a.pub", "--rsa-priv-key", "a"},
       0,
       "",
       "",
       {"a", "a.pub"},
       rsaKeysAt("a.pub", "a", 777)},
      {"last size wins",
       {"gen-rsa", "-s", "1024", "-s", "512"},
       0,
       "",
       "",
       {"rsa-key", "rsa-key.pub"},
       rsaKeysAt("rsa-key.pub", "rsa-key", 512)},
      {"quoted size",
       {"gen-rsa", "-s", "\"512\""},
       0,
       "",
       "",
       {"rsa-key", "rsa-key.pub"},
       rsaKeysAt("rsa-key.pub", "rsa-key", 512)},
      {"attached size",
       {"gen-rsa", "-s512"},
       0,
       "",
       "",
       {"rsa-key", "rsa-key.pub"},
       rsaKeysAt("rsa-key.pub", "rsa-key", 512)},
      {"plus sign",
       {"gen-rsa", "-s=+512"},
       0,
       "",
       "",
       {"rsa-key", "rsa-key.pub"},
       rsaKeysAt("rsa-key.pub", "rsa-key", 512)},
      {"command options before the command",
       {"-s", "2048", "gen-rsa"},
       1,
       kTopHelp,
       "unknown flag `s'\n",
       {}},
      {"not a number",
       {"gen-rsa", "-s", "abc"},
       1,
       kRsaHelp,
       keySizeInvalid("abc", "invalid syntax"),
       {}},
      {"out of range",
       {"gen-rsa", "-s", "99999999999999999999"},
       1,
       kRsaHelp,
       keySizeInvalid("99999999999999999999", "value out of range"),
       {}},
      {"empty attached value",
       {"gen-rsa", "--key-size="},
       1,
       kRsaHelp,
       keySizeInvalid("", "invalid syntax"),
       {}},
      {"quoted non-number",
       {"gen-rsa", "-s", "\"12x\""},
       1,
       kRsaHelp,
       keySizeInvalid("12x", "invalid syntax"),
       {}},
      {"bad literal",
       {"gen-rsa", "-s", "\"12"},
       1,
       kRsaHelp,
       "invalid argument for flag `-s, --key-size' (expected int): invalid syntax\n",
       {}},
      {"no value",
       {"gen-rsa", "-s"},
       1,
       kRsaHelp,
       "expected argument for flag `-s, --key-size'\n",
       {}},
      {"option instead of value",
       {"gen-rsa", "-s", "-k", "x"},
       1,
       kRsaHelp,
       "expected argument for flag `-s, --key-size', but got option `-k'\n",
       {}},
      {"dash and letter is not a number",
       {"gen-rsa", "-s", "-x1"},
       1,
       kRsaHelp,
       "expected argument for flag `-s, --key-size', but got option `-x1'\n",
       {}},
      {"value-taking letter not last",
       {"gen-rsa", "-sh"},
       1,
       kRsaHelp,
       keySizeInvalid("h", "invalid syntax"),
       {}},
      {"negative size reaches the key module",
       {"gen-rsa", "-s", "-2048"},
       100,
       "",
       "RSA key size -2048 is not supported: it must be 512 to 16384 bits\n",
       {}},
      {"size never narrowed",
       {"gen-rsa", "-s", "4294968320"},
       100,
       "",
       "RSA key size 4294968320 is not supported: it must be 512 to 16384 bits\n",
       {}},
      {"too small",
       {"gen-rsa", "-s", "511"},
       100,
       "",
       "RSA key size 511 is not supported: it must be 512 to 16384 bits\n",
       {}},
      {"help with a size", {"gen-rsa", "-s", "2048", "-h"}, 0, kRsaHelp + "\n", "", {}},
      {"help takes no value",
       {"gen-rsa", "--help=yes"},
       1,
       kRsaHelp,
       "bool flag `-h, --help' cannot have an argument\n",
       {}},
      {"unwritable private path writes nothing",
       {"gen-rsa", "-k", "nodir/k"},
       100,
       "",
       "open nodir/k: No such file or directory\n",
       {}},
      {"unwritable public path keeps the private file",
       {"gen-rsa", "-p", "nodir/k.pub"},
       100,
       "",
       "open nodir/k.pub: No such file or directory\n",
       {"rsa-key"}},
      {"width 60",
       {"gen-rsa", "-h"},
       0,
       kRsaHelp60 + "\n",
       "",
       {},
       nullptr,
       {.terminalColumns = 60}},
      {"width 20",
       {"gen-rsa", "-h"},
       0,
       kRsaHelp20 + "\n",
       "",
       {},
       nullptr,
       {.terminalColumns = 20}},
      {"width 120",
       {"gen-rsa", "-h"},
       0,
       kRsaHelp + "\n",
       "",
       {},
       nullptr,
       {.terminalColumns = 120}},
      {"refused at width 60 shows that width",
       {"gen-rsa", "-x"},
       1,
       kRsaHelp60,
       "unknown flag `x'\n",
       {},
       nullptr,
       {.terminalColumns = 60}},
  });
}

TEST_F(CommandLine, RunningTwiceReplacesTheKey) {
  TempDir dir;
  ASSERT_EQ(runIn(dir, {"gen-des"}).status, 0);
  const auto first = ReadText(dir / "des-key");
  ASSERT_EQ(runIn(dir, {"gen-des"}).status, 0);
  const auto second = ReadText(dir / "des-key");
  EXPECT_EQ(second.size(), 24u);
  EXPECT_NE(first, second);
}

TEST_F(CommandLine, AnExistingKeyFileKeepsItsBitsAndLosesItsTail) {
  TempDir dir;
  test::WriteText(dir / "k", std::string(1000, 'x'));
  ASSERT_EQ(::chmod((dir / "k").c_str(), 0640), 0);
  ASSERT_EQ(runIn(dir, {"gen-des", "-d", "k"}).status, 0);
  EXPECT_EQ(sizeOf(dir, "k"), 24u);
  EXPECT_EQ(test::ModeOf(dir / "k"), 0640u);
}

TEST_F(CommandLine, TheUmaskStillApplies) {
  TempDir dir;
  const mode_t old = ::umask(077);
  const auto result = runIn(dir, {"gen-rsa", "-s", "512"});
  ::umask(old);
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(test::ModeOf(dir / "rsa-key.pub"), 0600u);
  EXPECT_EQ(test::ModeOf(dir / "rsa-key"), 0600u);
}

}  // namespace
}  // namespace quorvane
