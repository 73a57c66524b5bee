// SPDX-License-Identifier: Apache-2.0
// End-to-end tests: the real binary in a temporary directory, its standard output, standard
// error, exit status and the files it leaves, byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <quorvane/crypto/rsa.hpp>

#include "helpers.hpp"

namespace quorvane {
namespace {

using test::Must;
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
using Words = std::vector<std::string>;

// One run of the tool and all it must show; made by the makers below.
struct Case {
  const char* name;
  Words args;
  int status;
  std::string out;
  std::string err;
  Words files;  // what the working directory holds afterwards
  Check check = nullptr;
  RunOptions options = {};
  Words dirs = {};  // made before the run

  // The same case run with `given` options.
  Case With(RunOptions given) && {
    options = std::move(given);
    return std::move(*this);
  }
  // The same case with these directories made before the run.
  Case Given(Words made) && {
    dirs = std::move(made);
    return std::move(*this);
  }
};

// The line is refused: the message, then the help of the command in effect; nothing written.
Case Refused(const char* name, Words args, const std::string& help, std::string err) {
  return {.name = name,
          .args = std::move(args),
          .status = 1,
          .out = help,
          .err = std::move(err),
          .files = {}};
}

// Help on request: that help and a blank line, nothing else.
Case Helped(const char* name, Words args, const std::string& help) {
  return {.name = name,
          .args = std::move(args),
          .status = 0,
          .out = help + "\n",
          .err = "",
          .files = {}};
}

// The command ran and said nothing; it left `files`, which pass `check`.
Case Ran(const char* name, Words args, Words files, Check check) {
  return {.name = name,
          .args = std::move(args),
          .status = 0,
          .out = "",
          .err = "",
          .files = std::move(files),
          .check = std::move(check)};
}

// The command failed with `err` and nothing else; the directory holds `files` afterwards.
Case Failed(const char* name, Words args, std::string err, Words files = {}) {
  return {.name = name,
          .args = std::move(args),
          .status = 100,
          .out = "",
          .err = std::move(err),
          .files = std::move(files)};
}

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
    const auto key = Must(rsa::LoadRSAKeys(dir / pub, dir / priv));
    EXPECT_EQ(key.PublicKey().N().BitLength(), bits);
    EXPECT_EQ(key.Primes().size(), 2u);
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
      Refused("no words", {}, kTopHelp, "Please specify one command of: gen-des or gen-rsa\n"),
      Refused("near gen-des", {"gen-res"}, kTopHelp,
              "Unknown command `gen-res', did you mean `gen-des'?\n"),
      Refused("tie goes to the first name", {"gen-xxx"}, kTopHelp,
              "Unknown command `gen-xxx', did you mean `gen-des'?\n"),
      Refused("near gen-rsa", {"gen-rs"}, kTopHelp,
              "Unknown command `gen-rs', did you mean `gen-rsa'?\n"),
      Refused("too far from both", {"gen"}, kTopHelp,
              "Unknown command `gen'. Please specify one command of: gen-des or gen-rsa\n"),
      Refused("later words never looked at", {"foo", "--bogus"}, kTopHelp,
              "Unknown command `foo'. Please specify one command of: gen-des or gen-rsa\n"),
      Refused("double dash makes the command a plain word", {"--", "gen-des"}, kTopHelp,
              "Unknown command `gen-des', did you mean `gen-des'?\n"),
      Refused("empty word", {""}, kTopHelp,
              "Unknown command `'. Please specify one command of: gen-des or gen-rsa\n"),
      Refused("lone dash is a plain word", {"-"}, kTopHelp,
              "Unknown command `-'. Please specify one command of: gen-des or gen-rsa\n"),
      Refused("triple dash is a plain word", {"---x"}, kTopHelp,
              "Unknown command `---x'. Please specify one command of: gen-des or gen-rsa\n"),
      Refused("case matters", {"GEN-DES"}, kTopHelp,
              "Unknown command `GEN-DES'. Please specify one command of: gen-des or gen-rsa\n"),
      Helped("short help", {"-h"}, kTopHelp),
      Helped("long help", {"--help"}, kTopHelp),
      Helped("help acts where it stands", {"--help", "gen-des"}, kTopHelp),
      Refused("command options only after the command", {"-d", "x", "gen-des"}, kTopHelp,
              "unknown flag `d'\n"),
      Refused("unknown long option", {"--nope"}, kTopHelp, "unknown flag `nope'\n"),
      Refused("unknown long option with a value", {"--nope=1"}, kTopHelp, "unknown flag `nope'\n"),
      Refused("help takes no value", {"--help=yes"}, kTopHelp,
              "bool flag `-h, --help' cannot have an argument\n"),
      Refused("short help takes no value", {"-h=yes"}, kTopHelp,
              "bool flag `-h, --help' cannot have an argument\n"),
      Helped("stdin from a file: 80 columns", {"-h"}, kTopHelp)
          .With({.stdinText = "not a terminal"}),
      Helped("renamed binary", {"-h"},
             "Usage:\n  qv [OPTIONS] <gen-des | gen-rsa>\n" +
                 kTopHelp.substr(kTopHelp.find("\n\n") + 1))
          .With({.argv0 = "/some/where/qv"}),
      Helped("no program name", {"-h"}, kTopHelp).With({.argv0 = ""}),
  });
}

TEST_F(CommandLine, GenDes) {
  runCases({
      Ran("default path", {"gen-des"}, {"des-key"}, desKeyAt("des-key")),
      Ran("attached short", {"gen-des", "-dkeys/a"}, {"keys"}, desKeyAt("keys/a")).Given({"keys"}),
      Ran("short and next word", {"gen-des", "-d", "keys/a"}, {"keys"}, desKeyAt("keys/a"))
          .Given({"keys"}),
      Ran("short with =", {"gen-des", "-d=keys/a"}, {"keys"}, desKeyAt("keys/a")).Given({"keys"}),
      Ran("long and next word", {"gen-des", "--des-key", "keys/a"}, {"keys"}, desKeyAt("keys/a"))
          .Given({"keys"}),
      Ran("long with =", {"gen-des", "--des-key=keys/a"}, {"keys"}, desKeyAt("keys/a"))
          .Given({"keys"}),
      Ran("plain words have no effect", {"gen-des", "extra", "words"}, {"des-key"},
          desKeyAt("des-key")),
      Ran("options after plain words", {"gen-des", "extra", "-d", "k"}, {"k"}, desKeyAt("k")),
      Ran("double dash ends the options", {"gen-des", "--", "-d", "x"}, {"des-key"},
          desKeyAt("des-key")),
      Ran("lone dash is a path", {"gen-des", "-d", "-"}, {"-"}, desKeyAt("-")),
      Ran("last value wins", {"gen-des", "-d", "a", "-d", "b"}, {"b"}, desKeyAt("b")),
      Ran("attached value looks like an option", {"gen-des", "-dh"}, {"h"}, desKeyAt("h")),
      Ran("quoted path with a space", {"gen-des", "-d", "\"a b\""}, {"a b"}, desKeyAt("a b")),
      Ran("quoted path with an escape", {"gen-des", "--des-key=\"tab\\there\""}, {"tab\there"},
          desKeyAt("tab\there")),
      Refused("unclosed quote", {"gen-des", "-d", "\"abc"}, kDesHelp,
              "invalid argument for flag `-d, --des-key' (expected string): invalid syntax\n"),
      Refused("no value", {"gen-des", "-d"}, kDesHelp,
              "expected argument for flag `-d, --des-key'\n"),
      Refused("option word as value", {"gen-des", "-d", "-h"}, kDesHelp,
              "expected argument for flag `-d, --des-key', but got option `-h'\n"),
      Refused("double dash as value", {"gen-des", "--des-key", "--"}, kDesHelp,
              "expected argument for flag `-d, --des-key', but got double dash `--'\n"),
      Helped("help ends the reading", {"gen-des", "-h", "-d", "x"}, kDesHelp),
      Helped("help after an option", {"gen-des", "-d", "x", "--help"}, kDesHelp),
      Refused("error before help", {"gen-des", "--nope", "-h"}, kDesHelp, "unknown flag `nope'\n"),
      Refused("gen-rsa option in gen-des", {"gen-des", "-s", "512"}, kDesHelp,
              "unknown flag `s'\n"),
      Failed("missing directory", {"gen-des", "-d", "nodir/k"},
             "open nodir/k: No such file or directory\n"),
      Failed("path is a directory", {"gen-des", "-d", "sub"}, "open sub: Is a directory\n", {"sub"})
          .Given({"sub"}),
      Failed("empty path", {"gen-des", "-d", ""}, "open : No such file or directory\n"),
      Failed("device full", {"gen-des", "-d", "/dev/full"},
             "write /dev/full: No space left on device\n"),
  });
}

TEST_F(CommandLine, GenRsa) {
  runCases({
      Ran("defaults", {"gen-rsa"}, {"rsa-key", "rsa-key.pub"},
          rsaKeysAt("rsa-key.pub", "rsa-key", 1024)),
      Ran("key size", {"gen-rsa", "-s", "2048"}, {"rsa-key", "rsa-key.pub"},
          rsaKeysAt("rsa-key.pub", "rsa-key", 2048)),
      Ran("odd size and both paths",
          {"gen-rsa", "--key-size=777", "-p", "a.pub", "--rsa-priv-key", "a"}, {"a", "a.pub"},
          rsaKeysAt("a.pub", "a", 777)),
      Ran("last size wins", {"gen-rsa", "-s", "1024", "-s", "512"}, {"rsa-key", "rsa-key.pub"},
          rsaKeysAt("rsa-key.pub", "rsa-key", 512)),
      Ran("quoted size", {"gen-rsa", "-s", "\"512\""}, {"rsa-key", "rsa-key.pub"},
          rsaKeysAt("rsa-key.pub", "rsa-key", 512)),
      Ran("attached size", {"gen-rsa", "-s512"}, {"rsa-key", "rsa-key.pub"},
          rsaKeysAt("rsa-key.pub", "rsa-key", 512)),
      Ran("plus sign", {"gen-rsa", "-s=+512"}, {"rsa-key", "rsa-key.pub"},
          rsaKeysAt("rsa-key.pub", "rsa-key", 512)),
      Refused("command options before the command", {"-s", "2048", "gen-rsa"}, kTopHelp,
              "unknown flag `s'\n"),
      Refused("not a number", {"gen-rsa", "-s", "abc"}, kRsaHelp,
              keySizeInvalid("abc", "invalid syntax")),
      Refused("out of range", {"gen-rsa", "-s", "99999999999999999999"}, kRsaHelp,
              keySizeInvalid("99999999999999999999", "value out of range")),
      Refused("empty attached value", {"gen-rsa", "--key-size="}, kRsaHelp,
              keySizeInvalid("", "invalid syntax")),
      Refused("quoted non-number", {"gen-rsa", "-s", "\"12x\""}, kRsaHelp,
              keySizeInvalid("12x", "invalid syntax")),
      Refused("bad literal", {"gen-rsa", "-s", "\"12"}, kRsaHelp,
              "invalid argument for flag `-s, --key-size' (expected int): invalid syntax\n"),
      Refused("no value", {"gen-rsa", "-s"}, kRsaHelp,
              "expected argument for flag `-s, --key-size'\n"),
      Refused("option instead of value", {"gen-rsa", "-s", "-k", "x"}, kRsaHelp,
              "expected argument for flag `-s, --key-size', but got option `-k'\n"),
      Refused("dash and letter is not a number", {"gen-rsa", "-s", "-x1"}, kRsaHelp,
              "expected argument for flag `-s, --key-size', but got option `-x1'\n"),
      Refused("value-taking letter not last", {"gen-rsa", "-sh"}, kRsaHelp,
              keySizeInvalid("h", "invalid syntax")),
      Failed("negative size reaches the key module", {"gen-rsa", "-s", "-2048"},
             "RSA key size -2048 is not supported: it must be 512 to 16384 bits\n"),
      Failed("size never narrowed", {"gen-rsa", "-s", "4294968320"},
             "RSA key size 4294968320 is not supported: it must be 512 to 16384 bits\n"),
      Failed("too small", {"gen-rsa", "-s", "511"},
             "RSA key size 511 is not supported: it must be 512 to 16384 bits\n"),
      Helped("help with a size", {"gen-rsa", "-s", "2048", "-h"}, kRsaHelp),
      Refused("help takes no value", {"gen-rsa", "--help=yes"}, kRsaHelp,
              "bool flag `-h, --help' cannot have an argument\n"),
      Failed("unwritable private path writes nothing", {"gen-rsa", "-k", "nodir/k"},
             "open nodir/k: No such file or directory\n"),
      Failed("unwritable public path keeps the private file", {"gen-rsa", "-p", "nodir/k.pub"},
             "open nodir/k.pub: No such file or directory\n", {"rsa-key"}),
      Helped("width 60", {"gen-rsa", "-h"}, kRsaHelp60).With({.terminalColumns = 60}),
      Helped("width 20", {"gen-rsa", "-h"}, kRsaHelp20).With({.terminalColumns = 20}),
      Helped("width 120", {"gen-rsa", "-h"}, kRsaHelp).With({.terminalColumns = 120}),
      Refused("refused at width 60 shows that width", {"gen-rsa", "-x"}, kRsaHelp60,
              "unknown flag `x'\n")
          .With({.terminalColumns = 60}),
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
