// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <quorvane/cli/parser.hpp>
#include <quorvane/cli/text.hpp>

#include "helpers.hpp"

namespace quorvane::cli {
namespace {

using test::ExpectError;
using Words = std::vector<std::string>;

// The rows together fix the rule: a line no longer than the width is kept, and otherwise the break
// falls at the last space among its first width characters. With "aaa bbb ccc ddd" and width 12
// the twelfth character is the space after "ccc", so "ccc" stays. With width 11 the last space
// seen is the one after "bbb", so "ccc" moves down although it would have fit.
TEST(Wrap, BreaksAtTheLastSpaceOrCutsWithAHyphen) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t width;
    // Put in front of continuation lines and not counted in the width: at width 10 with indent
    // "..", the result "..two three" is 11 characters long. The first line and empty lines get no
    // indent.
    std::string_view indent;
    std::string_view wrapped;
  };
  const Case cases[] = {
      {"fits", "short text", 20, "  ", "short text"},
      {"exactly the width", "0123456789", 10, "  ", "0123456789"},
      {"breaks at the last space", "aaa bbb ccc ddd", 12, "> ", "aaa bbb ccc\n> ddd"},
      {"a word ending at the width still moves", "aaa bbb ccc ddd", 11, "> ", "aaa bbb\n> ccc ddd"},
      {"long word gets a hyphen", "abcdefghijklmno", 10, "", "abcdefghi-\njklmno"},
      {"width below 10 counts as 10", "abcdefghijklmno", 3, "", "abcdefghi-\njklmno"},
      {"spaces trimmed around breaks", "aaaa     bbbb", 10, "", "aaaa\nbbbb"},
      {"lines wrapped one by one", "one\ntwo three four five", 10, "..",
       "one\n..two three\n..four five"},
      {"empty line stays empty", "one\n\ntwo", 10, "..", "one\n\n..two"},
      {"lines trimmed", "  padded  ", 20, "", "padded"},
      {"space right after the width is not seen", "abcdefghij klm", 10, "", "abcdefghi-\nj klm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Wrap(c.text, c.width, c.indent), c.wrapped);
  }
}

// Swapping two letters has no cost of its own. "abc" to "cab" takes 2 steps, an insertion in front
// and a deletion at the end, and "gen-res" to "gen-rsa" takes 2 substitutions.
TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
  struct Case {
    std::string_view a, b;
    std::size_t distance;
  };
  const Case cases[] = {{"", "", 0},
                        {"gen-des", "gen-des", 0},
                        {"gen-res", "gen-des", 1},
                        {"gen-res", "gen-rsa", 2},
                        {"gen-xxx", "gen-des", 3},
                        {"gen", "gen-rsa", 4},
                        {"", "gen-des", 7},
                        {"kitten", "sitting", 3},
                        {"abc", "cab", 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The distance must not depend on the argument order, so each pair is also measured the other
    // way round.
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

// A record with one option of each type, recording what Execute received.
struct Probe : Record {
  std::string Name;
  // Starts at 0 while the declared default is "3", as Name starts empty while its default is
  // "anon". The tests can thus tell a filled default from a field that was not touched.
  std::int64_t Count = 0;
  std::vector<std::string> executed;
  bool ran = false;
  // The options are bound to the fields of this record, so reading the command line writes
  // straight into Name and Count, and the tests look there for the result.
  std::vector<Option> Options() override {
    return {TextOption(Name, "n", "name", "anon", "A name"),
            IntOption(Count, "c", "count", "3", "A count")};
  }
  Result<void> Execute(std::span<const std::string> args) override {
    ran = true;
    // Assigning replaces the words of an earlier run, and it copies them, since the span does not
    // own what it points to.
    executed.assign(args.begin(), args.end());
    // The name "fail" lets a test make the command itself fail after its command line was read
    // without error.
    if (Name == "fail") return Fail(ErrorKind::Internal, "it failed");
    return {};
  }
};

struct Root : Record {
  Result<void> Execute(std::span<const std::string>) override { return {}; }
};

// Settings that collect the parser's output and messages, at 80 columns, completion off.
Settings capturing(std::string& out, std::string& err) {
  // The callbacks hold references to both strings, so these must outlive the parser. The tests
  // declare the strings before the parser for that reason, and the fixture orders its members the
  // same way. Text is appended, so a test that compares one message exactly has to clear the
  // string first.
  return {.out = [&out](std::string_view t) { out += t; },
          .err = [&err](std::string_view t) { err += t; },
          .terminalWidth = [] { return std::size_t{80}; }};
}

class ParserTest : public ::testing::Test {
 protected:
  // Builds a new parser and a new probe on each call, so a test may call it several times without
  // values carrying over. Read and Run are called separately to keep the reading for later checks.
  Outcome parse(std::vector<std::string> args) {
    out_.clear();
    err_.clear();
    auto probe = std::make_unique<Probe>();
    // The raw pointer is taken before ownership moves to the parser. It is valid until the next
    // call of parse replaces that parser.
    probe_ = probe.get();
    parser_ = std::make_unique<Parser>("prog", std::make_unique<Root>(), capturing(out_, err_));
    // An ASSERT macro can't be used here, because it returns from the function without a value and
    // this one returns an Outcome.
    EXPECT_TRUE(parser_->AddCommand("probe", "Probe", "Probes things", std::move(probe)));
    reading_ = parser_->Read(args);
    return parser_->Run(reading_);
  }

  std::string out_, err_;
  std::unique_ptr<Parser> parser_;
  Reading reading_;
  Probe* probe_ = nullptr;
};

TEST(ParserContract, RegistersBeforeParsingOnlyAndEachNameOnce) {
  std::string out, err;
  Parser parser("prog", std::make_unique<Root>(), capturing(out, err));
  auto first = std::make_unique<Probe>();
  Probe* probe = first.get();
  ASSERT_TRUE(parser.AddCommand("probe", "Probe", "Probes things", std::move(first)));
  const auto twice = parser.AddCommand("probe", "Again", "Again", std::make_unique<Probe>());
  ExpectError(twice, ErrorKind::InvalidArgument, "command `probe' registered twice");
  const auto none = parser.AddCommand("empty", "Empty", "Empty", nullptr);
  ExpectError(none, ErrorKind::InvalidArgument, "command `empty' has no option record");

  // Reading and running are two steps; a refused reading runs nothing.
  const std::vector<std::string> words{"probe", "-n", "x", "word"};
  const Reading reading = parser.Read(words);
  ASSERT_EQ(reading.kind, Reading::Kind::Ready);
  EXPECT_FALSE(probe->ran);
  EXPECT_EQ(probe->Name, "x");
  EXPECT_EQ(probe->Count, 3);
  ASSERT_EQ(parser.Run(reading), Outcome::Ran);
  EXPECT_EQ(probe->executed, std::vector<std::string>{"word"});
  probe->ran = false;
  // Built by hand with the command of a reading that did run. Run goes by the kind, so it prints
  // the message with a newline and leaves the command alone.
  const Reading refused{Reading::Kind::Refused, reading.command, {"word"}, "refused"};
  EXPECT_EQ(parser.Run(refused), Outcome::Refused);
  EXPECT_FALSE(probe->ran);
  EXPECT_EQ(err, "refused\n");

  const auto late = parser.AddCommand("late", "Late", "Late", std::make_unique<Probe>());
  ExpectError(late, ErrorKind::InvalidArgument, "command `late' registered after parsing began");
}

// Each read starts afresh on the same parser: no command, no given option, no word is carried
// over from the read before.
TEST(ParserContract, ReadsOfOneParserAreIndependent) {
  std::string out, err;
  Parser parser("prog", std::make_unique<Root>(), capturing(out, err));
  auto first = std::make_unique<Probe>();
  Probe* probe = first.get();
  ASSERT_TRUE(parser.AddCommand("probe", "Probe", "Probes things", std::move(first)));
  ASSERT_TRUE(parser.AddCommand("other", "Other", "Other things", std::make_unique<Probe>()));

  ASSERT_EQ(parser.Parse(Words{"probe", "-n", "x", "word"}), Outcome::Ran);
  EXPECT_EQ(probe->Name, "x");
  probe->ran = false;
  err.clear();
  const Reading none = parser.Read({});
  EXPECT_EQ(none.kind, Reading::Kind::Refused);
  EXPECT_EQ(none.command, nullptr);
  EXPECT_EQ(parser.Run(none), Outcome::Refused);
  EXPECT_FALSE(probe->ran);
  // The names are listed in alphabetical order, although "probe" was registered before "other".
  EXPECT_EQ(err, "Please specify one command of: other or probe\n");
  EXPECT_TRUE(parser.Help(none).starts_with("Usage:\n  prog [OPTIONS] <other | probe>\n"))
      << parser.Help(none);

  // A value given in the read before is no reason to skip the default now.
  ASSERT_EQ(parser.Parse(Words{"probe"}), Outcome::Ran);
  EXPECT_EQ(probe->Name, "anon");
  EXPECT_TRUE(probe->executed.empty());

  // The help answers the read it is given, not the latest one.
  const Reading refused = parser.Read(Words{"probe", "--bad"});
  const Reading top = parser.Read(Words{"--help"});
  EXPECT_EQ(top.kind, Reading::Kind::HelpRequested);
  EXPECT_EQ(refused.message, "unknown flag `bad'");
  EXPECT_TRUE(parser.Help(refused).starts_with("Usage:\n  prog [OPTIONS] probe [probe-OPTIONS]\n"))
      << parser.Help(refused);
  // The later reading names no command, so its help must not show the probe's options even though
  // the reading before it did.
  EXPECT_EQ(parser.Help(top).find("probe-OPTIONS"), std::string::npos) << parser.Help(top);
}

// A Ready reading's values live in the option records until the next Read overwrites them, so
// only the latest Read of the parser runs; refusals and help requests carry all they show.
TEST(ParserContract, RunsOnlyTheLatestReadOfItsParser) {
  std::string out, err;
  Parser parser("prog", std::make_unique<Root>(), capturing(out, err));
  auto first = std::make_unique<Probe>();
  Probe* probe = first.get();
  ASSERT_TRUE(parser.AddCommand("probe", "Probe", "Probes things", std::move(first)));
  std::string otherOut, otherErr;
  Parser other("prog", std::make_unique<Root>(), capturing(otherOut, otherErr));
  ASSERT_TRUE(other.AddCommand("probe", "Probe", "Probes things", std::make_unique<Probe>()));
  const std::string stale = "stale reading: only the latest Read of this parser can run\n";

  // The order of these reads matters: "seven" has to come last to be the one that can run. Its
  // read overwrites the Count of 5 that "five" left in the shared record.
  const Reading five = parser.Read(Words{"probe", "-c", "5", "five"});
  const Reading help = parser.Read(Words{"probe", "--help"});
  const Reading bad = parser.Read(Words{"probe", "--bad"});
  const Reading seven = parser.Read(Words{"probe", "-c", "7", "seven"});
  ASSERT_EQ(five.kind, Reading::Kind::Ready);
  ASSERT_EQ(seven.kind, Reading::Kind::Ready);
  // Also the latest read, but of the other parser, which shows that being the latest counts per
  // parser.
  const Reading elsewhere = other.Read(Words{"probe", "-c", "9"});
  ASSERT_EQ(elsewhere.kind, Reading::Kind::Ready);
  // Has the same command pointer as the valid reading, so a matching command is not enough to be
  // accepted.
  const Reading madeUp{Reading::Kind::Ready, seven.command, {"made"}, {}};

  struct Case {
    const char* name;
    const Reading& reading;
  };
  for (const Case& c : {Case{"an earlier read", five}, Case{"another parser's read", elsewhere},
                        Case{"a reading no Read made", madeUp}}) {
    err.clear();
    EXPECT_EQ(parser.Run(c.reading), Outcome::Refused) << c.name;
    EXPECT_EQ(err, stale) << c.name;
    EXPECT_FALSE(probe->ran) << c.name;
  }

  out.clear();
  err.clear();
  EXPECT_EQ(parser.Run(help), Outcome::HelpShown);
  EXPECT_TRUE(out.starts_with("Usage:\n  prog [OPTIONS] probe [probe-OPTIONS]\n")) << out;
  EXPECT_EQ(parser.Run(bad), Outcome::Refused);
  EXPECT_EQ(err, "unknown flag `bad'\n");

  // The stale attempts, the help and the refusal before this must not use up or invalidate the
  // latest reading. Count is 7, neither the 5 of the earlier read nor the 9 that went into the
  // other parser's record.
  ASSERT_EQ(parser.Run(seven), Outcome::Ran);
  EXPECT_EQ(probe->Count, 7);
  EXPECT_EQ(probe->executed, Words{"seven"});
}

TEST(ParserContract, CompletionIsSwitchedOnByAnyNonEmptyValue) {
  struct Case {
    const char* value;
    CompletionMode mode;
  };
  // A null value and an empty one both mean off. "0" still switches completion on, and the verbose
  // mode needs the exact lower-case word, so "Verbose" gives the plain mode.
  const Case cases[] = {{nullptr, CompletionMode::Off},     {"", CompletionMode::Off},
                        {"1", CompletionMode::Plain},       {"0", CompletionMode::Plain},
                        {"Verbose", CompletionMode::Plain}, {"verbose", CompletionMode::Verbose}};
  for (const auto& c : cases) {
    EXPECT_EQ(CompletionModeOf(c.value), c.mode) << (c.value != nullptr ? c.value : "unset");
  }
}

TEST(ParserContract, EveryCommandHasItsOptionsAndHelpWhateverTheOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    Outcome outcome;
  };
  const Case cases[] = {
      {"an option", {"probe", "-c", "9"}, Outcome::Ran},
      {"the help option", {"probe", "--help"}, Outcome::HelpShown},
  };
  // The probe is registered once before and once after another command, so neither place may cost
  // it its options or its help.
  for (const bool probeFirst : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(probeFirst ? "probe first, " : "probe second, ") + c.name);
      std::string out, err;
      Parser parser("prog", std::make_unique<Root>(), capturing(out, err));
      auto probe = std::make_unique<Probe>();
      Probe* raw = probe.get();
      const auto add = [&](const char* name, std::unique_ptr<Probe> record) {
        EXPECT_TRUE(parser.AddCommand(name, name, name, std::move(record)));
      };
      if (probeFirst) add("probe", std::move(probe));
      add("other", std::make_unique<Probe>());
      if (!probeFirst) add("probe", std::move(probe));
      ASSERT_EQ(parser.Parse(c.words), c.outcome);
      if (c.outcome == Outcome::Ran) {
        EXPECT_EQ(raw->Count, 9);
      }
      if (c.outcome == Outcome::HelpShown) {
        EXPECT_NE(out.find("-c, --count="), std::string::npos) << out;
      }
    }
  }
}

TEST_F(ParserTest, StoresValuesFillsDefaultsAndPassesThePlainWords) {
  // The first "--" ends the options and is dropped. The "-c" and the second "--" after it arrive
  // as plain words, which is why Count gets its default.
  ASSERT_EQ(parse({"probe", "a", "-n", "x", "b", "--", "-c", "--"}), Outcome::Ran);
  EXPECT_EQ(probe_->Name, "x");
  EXPECT_EQ(probe_->Count, 3);  // default filled
  EXPECT_EQ(probe_->executed, (std::vector<std::string>{"a", "b", "-c", "--"}));
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "");
}

TEST_F(ParserTest, LeavesDefaultsUnfilledAndRunsNothingAfterAnError) {
  // Values are stored as the words are read, so the 7 is in place before "--bad" is refused.
  // Defaults come after a successful read, so Name stays empty and does not become "anon".
  ASSERT_EQ(parse({"probe", "-c", "7", "--bad"}), Outcome::Refused);
  EXPECT_EQ(probe_->Count, 7);
  EXPECT_EQ(probe_->Name, "");
  EXPECT_FALSE(probe_->ran);
  EXPECT_EQ(err_, "unknown flag `bad'\n");
  // Stops the test before a null pointer would be dereferenced below. The command is known here
  // because "probe" was read before the bad flag.
  ASSERT_NE(reading_.command, nullptr);
  EXPECT_EQ(reading_.command->name, "probe");
}

TEST_F(ParserTest, HelpRunsNothingAndFillsNoDefaults) {
  // The "-h" ends the reading, so the "-n x" behind it is not stored.
  ASSERT_EQ(parse({"probe", "-c", "7", "-h", "-n", "x"}), Outcome::HelpShown);
  EXPECT_FALSE(probe_->ran);
  EXPECT_EQ(probe_->Name, "");
  // The help shows the declared default of 3, not the 7 already stored in the field.
  EXPECT_TRUE(out_.ends_with("A count (default: 3)\n\n"));
}

TEST_F(ParserTest, TakesNegativeNumbersOnlyForIntegerOptions) {
  ASSERT_EQ(parse({"probe", "-c", "-12"}), Outcome::Ran);
  EXPECT_EQ(probe_->Count, -12);
  // The same word is taken as a number after "-c" but counts as an option after "-n", so the text
  // option is left without its argument.
  ASSERT_EQ(parse({"probe", "-n", "-12"}), Outcome::Refused);
  EXPECT_EQ(err_, "expected argument for flag `-n, --name', but got option `-12'\n");
}

TEST_F(ParserTest, CombinedLettersLetOnlyTheLastTakeTheNextWord) {
  // The "h" takes effect before "n" is looked at, so the missing argument of "n" is not reported.
  ASSERT_EQ(parse({"probe", "-hn"}), Outcome::HelpShown);
  ASSERT_EQ(parse({"probe", "-cn", "x"}), Outcome::Refused);  // c gets "n" as its value
  EXPECT_EQ(err_,
            "invalid argument for flag `-c, --count' (expected int): ParseInt64: parsing \"n\": "
            "invalid syntax\n");
  ASSERT_EQ(parse({"probe", "-xn"}), Outcome::Refused);
  EXPECT_EQ(err_, "unknown flag `x'\n");
  // The two bytes form one UTF-8 character, and the message must quote it whole instead of its
  // first byte.
  ASSERT_EQ(parse({"probe", "-\xc3\xa9"}), Outcome::Refused);  // a letter is a character
  EXPECT_EQ(err_, "unknown flag `\xc3\xa9'\n");
}

TEST_F(ParserTest, ReportsTheCommandsError) {
  // The outcome differs from Refused because the command line was valid and Execute did run. Its
  // message goes to the error output with a newline added.
  ASSERT_EQ(parse({"probe", "-n", "fail"}), Outcome::CommandFailed);
  EXPECT_EQ(err_, "it failed\n");
  EXPECT_EQ(out_, "");
}

TEST_F(ParserTest, OneCommandGetsItsOwnWording) {
  ASSERT_EQ(parse({}), Outcome::Refused);
  EXPECT_EQ(err_, "Please specify the probe command\n");
  ASSERT_EQ(parse({"xyzzy"}), Outcome::Refused);
  EXPECT_EQ(err_, "Unknown command `xyzzy'. You should use the probe command\n");
  // "prob" is one insertion away from "probe", close enough for a suggestion, while "xyzzy" shares
  // no letter with it and gets the general advice.
  ASSERT_EQ(parse({"prob"}), Outcome::Refused);
  EXPECT_EQ(err_, "Unknown command `prob', did you mean `probe'?\n");
}

}  // namespace
}  // namespace quorvane::cli
