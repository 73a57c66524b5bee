// SPDX-License-Identifier: Apache-2.0
// Shell completion: the protocol against the built binary, and the shipped scripts driven
// through each shell's own completion machinery in a pseudo-terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "helpers.hpp"

namespace quorvane {
namespace {

using test::TempDir;

// Checks shell completion at two levels. The protocol tests run the built binary with
// QUORVANE_COMPLETION set and compare exit status, output and the files left behind. The bash and
// zsh tests give each case a fresh shell in a Terminal: runShellCases sends the setup, waits for a
// ready marker, types the keys and reads the edited line back through a ^X binding. The fish test
// needs no terminal, since complete -C prints the candidates for a given line. Bash and zsh share
// commonCases and add their own listing and quoting cases.
struct ProtocolCase {
  std::vector<std::string> args;
  std::string mode;
  std::string out;
};

TEST(CompletionProtocol, PrintsTheCandidatesAndNothingElse) {
  const std::string rsaLong = "--help\n--key-size\n--rsa-priv-key\n--rsa-pub-key\n";
  // The last argument is the word being completed and the earlier ones are its context. After
  // gen-rsa -s the word 2 is that option's value, so nothing is offered, while in gen-des -d x -
  // the value is already given and the dash gets the options again. Verbose mode lines the
  // descriptions up behind a #, but a single candidate comes without one: gen-d gives just
  // gen-des.
  const std::vector<ProtocolCase> cases = {
      {{"gen"}, "1", "gen-des\ngen-rsa\n"},
      {{}, "1", "gen-des\ngen-rsa\n"},
      {{""}, "1", "gen-des\ngen-rsa\n"},
      {{"gen"},
       "verbose",
       "gen-des  # Generate a TripleDES key\ngen-rsa  # Generate a RSA key pair\n"},
      {{"gen-des", "--d"}, "1", "--des-key\n"},
      {{"gen-des", "-"}, "1", "--des-key\n--help\n"},
      {{"-"}, "1", "--help\n"},
      {{"--"}, "1", "--help\n"},
      {{"gen-rsa", "-s", "2"}, "1", ""},
      {{"gen-des", "-d"}, "1", ""},
      {{"gen-d"}, "verbose", "gen-des\n"},
      {{"gen-rsa", "--"}, "1", rsaLong},
      {{"gen-rsa", "--rsa"}, "1", "--rsa-priv-key\n--rsa-pub-key\n"},
      {{"gen-rsa", "--key-size="}, "1", ""},
      {{"gen-rsa", "-k"}, "1", ""},
      {{"gen-rsa", "-h"}, "1", "-h\n"},
      {{"gen-des", "-d", "x", "-"}, "1", "--des-key\n--help\n"},
      {{"gen-des", "--des-key", "-"}, "1", ""},
      {{"gen-des", "-d=x", "-"}, "1", "--des-key\n--help\n"},
      {{"gen-rsa", "-"},
       "verbose",
       "--help          # Show this help message\n"
       "--key-size      # RSA key size\n"
       "--rsa-priv-key  # RSA private key path\n"
       "--rsa-pub-key   # RSA public key path\n"},
      {{"x"}, "1", ""},
      {{"gen-des", "foo"}, "1", ""},
      {{"gen-des", "--", "-"}, "1", "--des-key\n--help\n"},
      {{"gen-des", "--nope", "-"}, "1", "--des-key\n--help\n"},
      {{"-h", "gen-"}, "1", "gen-des\ngen-rsa\n"},
  };
  for (const auto& c : cases) {
    // Brackets make an empty word visible in the trace: one empty argument in mode 1 reads "[] 1",
    // no arguments at all reads "1".
    std::string line;
    for (const auto& a : c.args)
      line += "[" + a + "] ";
    SCOPED_TRACE(line + c.mode);
    TempDir dir;
    std::vector<std::string> argv{QUORVANE_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result =
        test::Run(argv, {.cwd = dir.path(), .env = {{"QUORVANE_COMPLETION", c.mode}}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    // A real gen-des run writes des-key into its working directory, so an empty listing shows that
    // the command was not carried out.
    EXPECT_TRUE(dir.List().empty());
  }
}

TEST(CompletionProtocol, AnEmptyVariableMeansNoCompletion) {
  TempDir dir;
  const auto result = test::Run({QUORVANE_BINARY, "gen-des"},
                                {.cwd = dir.path(), .env = {{"QUORVANE_COMPLETION", ""}}});
  EXPECT_EQ(result.status, 0);
  // The key file proves that gen-des really ran instead of answering a completion request.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"des-key"});
}

// An interactive shell in a pseudo-terminal, typed at like a person would.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           const std::filesystem::path& cwd)
      : shell_(test::Start(argv, {.cwd = cwd,
                                  .env = env,
                                  .terminalColumns = 200,
                                  .output = test::Output::Terminal,
                                  .terminalRows = 50})),
        master_(shell_.Terminal()) {}

  // A write may accept only part of the keys, so remove_prefix drops what went through and the
  // loop sends the rest.
  void Type(std::string_view keys) {
    while (!keys.empty()) {
      const ssize_t n = ::write(master_, keys.data(), keys.size());
      if (n <= 0) return;
      keys.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Everything the terminal showed until `marker` appeared or the shell ended. No time limit:
  // every case prints the marker whatever the completion did, and a loaded machine may take
  // long to start a shell and its completion system.
  std::string ReadUntil(std::string_view marker) {
    // The screen text is kept from call to call, so the search covers everything shown since the
    // shell started and a marker seen earlier returns at once. Each step therefore needs a marker
    // that cannot have appeared before. If the shell ends first, the text comes back without the
    // marker, and the caller has to check for it.
    while (screen_.find(marker) == std::string::npos) {
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO once the shell has closed the terminal
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    return screen_;
  }

 private:
  test::Child shell_;  // killed when the terminal goes
  // Taken from shell_, so it must stay declared after it: members are initialised in declaration
  // order.
  int master_;
  std::string screen_;
};

struct ShellCase {
  const char* name;
  std::string typed;                     // keys, completion keys included
  std::string buffer;                    // the command line afterwards
  // Defaulted so that cases which check only the line can leave it out. Each string may stand
  // anywhere on the screen, in any order.
  std::vector<std::string> listed = {};  // shown in a list of candidates
};

std::filesystem::path completionsDir() {
  return std::filesystem::path(QUORVANE_SOURCE) / "completions";
}

std::map<std::string, std::string> shellEnv(const TempDir& home) {
  // The binary's own folder comes first in PATH, so a plain quorvane finds the build under test
  // before an installed one. HOME is the temporary folder, which keeps the user's own shell
  // settings out. A dumb terminal has almost no abilities, so fewer control sequences get mixed
  // into the text that is searched.
  return {
      {"HOME", home.path().string()},
      {"TERM", "dumb"},
      {"PATH", std::filesystem::path(QUORVANE_BINARY).parent_path().string() + ":/usr/bin:/bin"},
      {"PS1", "$ "},
      {"LC_ALL", "C.UTF-8"}};
}

// What the file-name cases complete: a folder with a space in its name, and a file.
void fillHome(const TempDir& home) {
  // Each prefix typed by the cases fits one entry only: note gives notes.txt, and my dir/fi gives
  // file one. A second match would leave an unfinished word or a list, and the expected lines
  // would no longer hold.
  std::filesystem::create_directories(home / "my dir");
  test::WriteText(home / "my dir" / "file one", "");
  test::WriteText(home / "notes.txt", "");
}

// Types each case into a fresh shell and reads back the line through a key bound to print it.
void runShellCases(const std::filesystem::path& shell, const std::vector<std::string>& args,
                   const std::string& setup, const std::vector<ShellCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    fillHome(home);
    std::vector<std::string> argv{shell.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Terminal terminal(argv, shellEnv(home), home.path());
    // The shell drops the empty quotes when it runs the echo, so the typed line shows RE''ADY and
    // only the command's output can match READY with a line end. Waiting for it makes sure the
    // setup has run before the case's Tab arrives.
    terminal.Type(setup + "\necho RE''ADY\n");
    terminal.ReadUntil("READY\r\n");
    terminal.Type(c.typed);
    ::usleep(300000);
    terminal.Type("\x18");  // ^X: print the line between markers
    // The echoed setup contains >> as well, but there a backslash or a quote follows it, not a
    // line end, so only the printed line matches.
    const std::string screen = terminal.ReadUntil(">>\r\n");
    // The search runs from the end because the setup's own text also holds <<. What lies between
    // the markers is compared exactly, trailing space included.
    const auto begin = screen.rfind("<<");
    // Without a marker begin is npos, and begin + 2 would wrap round to 1 and cut out an unrelated
    // piece. The assertion leaves the function, so the remaining cases are skipped too.
    ASSERT_NE(begin, std::string::npos) << screen;
    const auto end = screen.find(">>", begin);
    EXPECT_EQ(screen.substr(begin + 2, end - begin - 2), c.buffer) << screen;
    for (const auto& item : c.listed) {
      EXPECT_NE(screen.find(item), std::string::npos) << item << "\n" << screen;
    }
    // Completing never runs a command: no key file appears.
    for (const char* key : {"des-key", "rsa-key", "rsa-key.pub"}) {
      EXPECT_FALSE(std::filesystem::exists(home / key)) << key;
    }
  }
}

std::vector<ShellCase> commonCases() {
  // A trailing space in the expected line means that the shell took the word as finished: gen-d
  // becomes gen-des and a space. Where nothing fits, the line stays as typed, as with -s note. It
  // also stays after gen-des and a space, because my dir and notes.txt both fit but have no common
  // start to insert.
  return {
      {"command name", "quorvane gen-d\t", "quorvane gen-des "},
      {"called through a path", QUORVANE_BINARY + std::string(" gen-r\t"),
       QUORVANE_BINARY + std::string(" gen-rsa ")},
      {"long option", "quorvane gen-rsa --rsa-pr\t", "quorvane gen-rsa --rsa-priv-key "},
      {"option value falls back to files", "quorvane gen-des -d note\t",
       "quorvane gen-des -d notes.txt "},
      {"word with a space, escaped", "quorvane gen-des -d my\\ dir/fi\t",
       "quorvane gen-des -d my\\ dir/file\\ one "},
      {"value after =", "quorvane gen-des --des-key=note\t",
       "quorvane gen-des --des-key=notes.txt "},
      {"nothing run for real", "quorvane gen-des \t", "quorvane gen-des "},
      {"the key size is a number, not a file", "quorvane gen-rsa -s note\t",
       "quorvane gen-rsa -s note"},
      {"nor after =", "quorvane gen-rsa --key-size=note\t", "quorvane gen-rsa --key-size=note"},
      {"nor attached", "quorvane gen-rsa -snote\t", "quorvane gen-rsa -snote"},
      {"a path after the key size", "quorvane gen-rsa -s 2048 -k note\t",
       "quorvane gen-rsa -s 2048 -k notes.txt "},
  };
}

// The same cases with bash-completion's helpers loaded, as on most systems, and in a plain
// bash without them, where the script splits and joins the words itself.
void runBashCases(bool withBashCompletion) {
  const auto bash = test::FindProgram("bash");
  if (bash.empty()) {
    REQUIRED_IN_CI("bash");
  }
  constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";
  if (withBashCompletion && !std::filesystem::exists(kBashCompletion)) {
    REQUIRED_IN_CI("bash-completion");
  }
  // Without show-all-if-ambiguous bash would list the candidates only at a second Tab, and the
  // cases type one. The bind -x command prints READLINE_LINE, the line still being edited, so it
  // is read without being run.
  const std::string setup =
      "bind 'set bell-style none'; bind 'set show-all-if-ambiguous on'; "
      "bind -x '\"\\C-x\": printf \"<<%s>>\\n\" \"$READLINE_LINE\"'; " +
      (withBashCompletion ? std::string(". ") + kBashCompletion + "; " : std::string()) +
      "source " + (completionsDir() / "quorvane.bash").string();
  auto cases = commonCases();
  cases.push_back(
      {"both commands listed", "quorvane gen-\t", "quorvane gen-", {"gen-des", "gen-rsa"}});
  // All four options start with two dashes, so the single dash typed grows to the common prefix --
  // before the list appears.
  cases.push_back({"options listed",
                   "quorvane gen-rsa -\t",
                   "quorvane gen-rsa --",
                   {"--key-size", "--rsa-priv-key", "--rsa-pub-key", "--help"}});
  // Inside the open quote the space needs no backslash, and completion closes the quote behind the
  // finished name.
  cases.push_back({"quoted word with a space", "quorvane gen-des -d \"my dir/fi\t",
                   "quorvane gen-des -d \"my dir/file one\" "});
  // The first two options keep the machine's start files from changing the prompt, bindings or
  // completions.
  runShellCases(bash, {"--norc", "--noprofile", "-i"}, setup, cases);
}

TEST(CompletionScripts, Bash) {
  runBashCases(true);
}

TEST(CompletionScripts, BashWithoutBashCompletion) {
  runBashCases(false);
}

TEST(CompletionScripts, Zsh) {
  const auto zsh = test::FindProgram("zsh");
  if (zsh.empty()) {
    REQUIRED_IN_CI("zsh");
  }
  // The completions folder has to be in fpath before compinit runs, because compinit scans fpath
  // for completion functions. With -u it does not stop to ask about folder owners and permissions,
  // which would hold up the terminal, and with -D it writes no dump file. The widget calls zle -I
  // so that its output does not run into the line on display.
  const std::string setup = "fpath=(" + completionsDir().string() +
                            " $fpath); autoload -U compinit; compinit -u -D; "
                            "show-line() { zle -I; print -r -- \"<<$BUFFER>>\" }; zle -N "
                            "show-line; bindkey '^X' show-line; "
                            "unsetopt beep";
  auto cases = commonCases();
  cases.push_back({"both commands listed with descriptions",
                   "quorvane gen-\t",
                   "quorvane gen-",
                   {"gen-des", "Generate a TripleDES key", "gen-rsa", "Generate a RSA key pair"}});
  cases.push_back({"options listed with descriptions",
                   "quorvane gen-rsa --\t",
                   "quorvane gen-rsa --",
                   {"--key-size", "RSA key size", "--rsa-priv-key", "--rsa-pub-key"}});
  cases.push_back({"quoted word with a space", "quorvane gen-des -d \"my dir/fi\t",
                   "quorvane gen-des -d \"my dir/file one\" "});
  runShellCases(zsh, {"-f", "-i"}, setup, cases);
}

TEST(CompletionScripts, Fish) {
  const auto fish = test::FindProgram("fish");
  if (fish.empty()) {
    REQUIRED_IN_CI("fish");
  }
  struct Case {
    const char* name;
    std::string line;
    // One candidate per line, with a tab before the description if there is one. Names come
    // unescaped, as in my dir/file one, and a value after = comes back with its option in front.
    std::string out;
  };
  const std::string bin = QUORVANE_BINARY;
  const Case cases[] = {
      {"commands with descriptions", "quorvane gen-",
       "gen-des\tGenerate a TripleDES key\ngen-rsa\tGenerate a RSA key pair\n"},
      {"options with descriptions", "quorvane gen-rsa --rsa",
       "--rsa-priv-key\tRSA private key path\n--rsa-pub-key\tRSA public key path\n"},
      {"called through a path", bin + " gen-d", "gen-des\n"},
      {"value falls back to files", "quorvane gen-des -d note", "notes.txt\n"},
      {"value after =", "quorvane gen-des --des-key=note", "--des-key=notes.txt\n"},
      {"quoted word with a space", "quorvane gen-des -d 'my dir/fi", "my dir/file one\n"},
      {"escaped word with a space", "quorvane gen-des -d my\\ dir/fi", "my dir/file one\n"},
      {"nothing run for real", "quorvane gen-des ", "my dir/\nnotes.txt\n"},
      {"the key size is a number, not a file", "quorvane gen-rsa -s note", ""},
      {"nor after =", "quorvane gen-rsa --key-size=note", ""},
      {"nor attached", "quorvane gen-rsa -snote", ""},
      {"a path after the key size", "quorvane gen-rsa -s 2048 -k note", "notes.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    fillHome(home);
    test::RunOptions options{.cwd = home.path()};
    // The line travels in a variable and not in the script text, so its open quotes and
    // backslashes reach complete -C without being parsed as part of the script.
    options.env = {{"HOME", home.path().string()},
                   {"PATH", std::filesystem::path(bin).parent_path().string() + ":/usr/bin:/bin"},
                   {"LINE", c.line}};
    const auto result = test::Run(
        {fish.string(), "--no-config", "-c",
         "source " + (completionsDir() / "quorvane.fish").string() + "; complete -C \"$LINE\""},
        options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    auto files = home.List();  // fish keeps its own state in dot folders
    std::erase_if(files, [](const std::string& name) { return name.starts_with('.'); });
    // Only the two entries from fillHome may remain; a des-key here would mean that completing had
    // run the command.
    EXPECT_EQ(files, (std::vector<std::string>{"my dir", "notes.txt"}));
  }
}

}  // namespace
}  // namespace quorvane
