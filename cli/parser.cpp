// SPDX-License-Identifier: Apache-2.0
#include <quorvane/cli/parser.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>

#include <quorvane/cli/complete.hpp>
#include <quorvane/cli/help.hpp>
#include <quorvane/cli/lexer.hpp>
#include <quorvane/cli/scope.hpp>
#include <quorvane/cli/terminal.hpp>
#include <quorvane/cli/text.hpp>
#include <quorvane/utils/convert.hpp>
#include <quorvane/utils/literal.hpp>

namespace quorvane::cli {

namespace {

// `name' (appended piecewise: g++ 12 warns falsely on the operator+ chain at -O2)
std::string ticked(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '`';
  out += s;
  out += '\'';
  return out;
}

const char* typeName(ValueType type) {
  return type == ValueType::Int64 ? "int" : "string";
}

// Serials of readings, from every parser, so that a reading is never taken for another's.
std::atomic<std::uint64_t> lastSerial{0};

bool startsNegativeNumber(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && word[1] >= '0' && word[1] <= '9';
}

}  // namespace

int WriteAll(std::FILE* stream, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    return errno != 0 ? errno : EIO;
  }
  return 0;
}

// One left-to-right read of the words, over a scope of its own.
class Parser::Reader {
 public:
  Reader(const Parser& parser, std::span<const std::string> words)
      : parser_(parser), words_(words), scope_(parser.root_) {}

  // The whole read: the words, then the defaults, then the command resolution.
  [[nodiscard]] Reading Read() && {
    readWords();
    if (help_) return {Reading::Kind::HelpRequested, scope_.CommandInEffect(), {}, {}};
    if (!error_) {
      fillDefaults(&parser_.root_);
      fillDefaults(scope_.CommandInEffect());
    }
    if (!error_ && scope_.CommandInEffect() == nullptr) {
      error_ = parser_.resolutionError(collected_);
    }
    if (error_) return {Reading::Kind::Refused, scope_.CommandInEffect(), {}, std::move(*error_)};
    return {Reading::Kind::Ready, scope_.CommandInEffect(), std::move(collected_), {}};
  }

 private:
  [[nodiscard]] bool stopped() const { return error_.has_value() || help_; }

  void fail(std::string message) { error_ = std::move(message); }

  // Sets one option, with its attached value if any; `mayTakeNext` says whether the next word
  // may be its value.
  void set(const Option& option, std::optional<std::string_view> attached, bool mayTakeNext) {
    if (!option.TakesValue()) {
      if (attached) {
        fail("bool flag " + ticked(option.DisplayName()) + " cannot have an argument");
      } else {
        help_ = true;
      }
      return;
    }
    std::string_view value;
    if (attached) {
      value = *attached;
    } else if (mayTakeNext && next_ < words_.size()) {
      const std::string& word = words_[next_];
      if (word == "--") {
        fail("expected argument for flag " + ticked(option.DisplayName()) +
             ", but got double dash `--'");
        return;
      }
      if (IsOptionWord(word) &&
          !(option.Type() == ValueType::Int64 && startsNegativeNumber(word))) {
        fail("expected argument for flag " + ticked(option.DisplayName()) + ", but got option " +
             ticked(word));
        return;
      }
      value = word;
      ++next_;
    } else {
      fail("expected argument for flag " + ticked(option.DisplayName()));
      return;
    }
    store(option, value);
  }

  void store(const Option& option, std::string_view value) {
    std::string unquoted;
    if (value.starts_with('"')) {
      auto literal = utils::UnquoteLiteral(value);
      if (!literal) {
        fail(invalid(option, literal.error().message()));
        return;
      }
      unquoted = std::move(*literal);
      value = unquoted;
    }
    switch (option.Type()) {
      case ValueType::Text:
        *option.text = value;
        break;
      case ValueType::Int64: {
        auto parsed = utils::ParseInt64(value);
        if (!parsed) {
          fail(invalid(option, parsed.error().message()));
          return;
        }
        *option.number = *parsed;
        break;
      }
      case ValueType::Flag:
        return;
    }
    if (!wasGiven(option)) given_.push_back(&option);
  }

  [[nodiscard]] bool wasGiven(const Option& option) const {
    return std::ranges::find(given_, &option) != given_.end();
  }

  static std::string invalid(const Option& option, std::string_view reason) {
    return "invalid argument for flag " + ticked(option.DisplayName()) + " (expected " +
           typeName(option.Type()) + "): " + std::string(reason);
  }

  void longOption(std::string_view body) {
    const LongWord word = SplitLong(body);
    const Option* option = scope_.FindLong(word.name);
    if (option == nullptr) {
      fail("unknown flag " + ticked(word.name));
      return;
    }
    set(*option, word.attached, true);
  }

  void shortOptions(std::string_view letters) {
    const ShortWord word = SplitShort(letters, scope_);
    for (std::size_t i = 0; i < word.letters.size() && !stopped(); ++i) {
      const Option* option = scope_.FindShort(word.letters[i]);
      if (option == nullptr) {
        fail("unknown flag " + ticked(word.letters[i]));
        return;
      }
      set(*option, word.attached, !word.attached && i + 1 == word.letters.size());
    }
  }

  void readWords() {
    while (next_ < words_.size() && !stopped()) {
      const std::string& word = words_[next_++];
      if (word == "--") {
        collected_.insert(collected_.end(), words_.begin() + static_cast<std::ptrdiff_t>(next_),
                          words_.end());
        return;
      }
      if (IsOptionWord(word)) {
        if (word.starts_with("--")) {
          longOption(std::string_view(word).substr(2));
        } else {
          shortOptions(std::string_view(word).substr(1));
        }
        continue;
      }
      if (scope_.CommandInEffect() == nullptr && collected_.empty()) {
        if (const Command* command = parser_.findCommand(word)) {
          scope_.Enter(*command);
          continue;
        }
        collected_.push_back(word);
        return;  // the command resolution reports it
      }
      collected_.push_back(word);
    }
  }

  void fillDefaults(const Command* command) {
    if (command == nullptr) return;
    for (const auto& option : command->options) {
      if (error_ || !option.defaultText || wasGiven(option)) continue;
      store(option, *option.defaultText);
    }
  }

  const Parser& parser_;
  std::span<const std::string> words_;
  Scope scope_;
  std::size_t next_ = 0;                // index of the next word to read
  std::vector<std::string> collected_;  // the plain words
  std::vector<const Option*> given_;    // the declarations that received a value
  std::optional<std::string> error_;
  bool help_ = false;
};

Parser::Parser(std::string programName, std::unique_ptr<Record> root, Settings settings)
    : programName_(std::move(programName)), settings_(std::move(settings)) {
  root_.record = std::move(root);
  root_.options = root_.record != nullptr ? root_.record->Options() : std::vector<Option>{};
  root_.options.push_back(HelpOption());
  // Without sinks of the caller's, a failed write goes unseen: the caller that must report it
  // passes its own.
  if (!settings_.out) settings_.out = [](std::string_view text) { (void)WriteAll(stdout, text); };
  if (!settings_.err) settings_.err = [](std::string_view text) { (void)WriteAll(stderr, text); };
  if (settings_.terminalWidth == nullptr) settings_.terminalWidth = &TerminalWidth;
}

Result<void> Parser::AddCommand(std::string name, std::string shortDescription,
                                std::string longDescription, std::unique_ptr<Record> record) {
  if (reading_)
    return Fail(ErrorKind::InvalidArgument,
                "command " + ticked(name) + " registered after parsing began");
  if (findCommand(name) != nullptr)
    return Fail(ErrorKind::InvalidArgument, "command " + ticked(name) + " registered twice");
  if (record == nullptr)
    return Fail(ErrorKind::InvalidArgument, "command " + ticked(name) + " has no option record");
  Command command;
  command.name = std::move(name);
  command.shortDescription = std::move(shortDescription);
  command.longDescription = std::move(longDescription);
  command.options = record->Options();
  command.options.push_back(HelpOption());
  command.record = std::move(record);
  commands_.push_back(std::move(command));
  return {};
}

const Command* Parser::findCommand(std::string_view name) const {
  for (const auto& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::vector<const Command*> Parser::sortedCommands() const {
  std::vector<const Command*> sorted;
  for (const auto& command : commands_)
    sorted.push_back(&command);
  std::sort(sorted.begin(), sorted.end(),
            [](const Command* a, const Command* b) { return a->name < b->name; });
  return sorted;
}

std::string Parser::resolutionError(std::span<const std::string> collected) const {
  const auto sorted = sortedCommands();
  std::vector<std::string_view> names;
  for (const Command* command : sorted)
    names.push_back(command->name);
  const std::string list = names.size() == 1 ? "the " + std::string(names[0]) + " command"
                                             : "one command of: " + JoinOr(names);
  if (collected.empty()) {
    return "Please specify " + list;
  }
  const std::string& word = collected.front();
  std::string message = "Unknown command " + ticked(word);
  const Command* best = nullptr;
  std::size_t bestDistance = 0;
  for (const Command* command : sorted) {
    const std::size_t distance = EditDistance(word, command->name);
    if (best == nullptr || distance < bestDistance) {
      best = command;
      bestDistance = distance;
    }
  }
  // distance / length < 0.5, in integers
  if (best != nullptr && 2 * bestDistance < best->name.size()) {
    return message + ", did you mean " + ticked(best->name) + "?";
  }
  if (names.size() == 1) {
    return message + ". You should use the " + std::string(names[0]) + " command";
  }
  return message + ". Please specify " + list;
}

CompletionMode CompletionModeOf(const char* value) noexcept {
  if (value == nullptr || *value == '\0') return CompletionMode::Off;
  return std::string_view(value) == "verbose" ? CompletionMode::Verbose : CompletionMode::Plain;
}

std::string Parser::Help(const Reading& reading) const {
  const auto sorted = sortedCommands();
  return ComposeHelp({programName_, root_, sorted, reading.command, settings_.terminalWidth()});
}

Reading Parser::Read(std::span<const std::string> args) {
  reading_ = true;
  Reading reading = Reader(*this, args).Read();
  latest_ = reading.serial = lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  return reading;
}

Outcome Parser::Run(const Reading& reading) {
  switch (reading.kind) {
    case Reading::Kind::HelpRequested:
      settings_.out(Help(reading) + '\n');
      return Outcome::HelpShown;
    case Reading::Kind::Refused:
      settings_.err(reading.message + '\n');
      return Outcome::Refused;
    case Reading::Kind::Ready:
      break;
  }
  if (reading.serial == 0 || reading.serial != latest_) {
    settings_.err("stale reading: only the latest Read of this parser can run\n");
    return Outcome::Refused;
  }
  if (auto done = reading.command->record->Execute(reading.words); !done) {
    settings_.err(done.error().message() + '\n');
    return Outcome::CommandFailed;
  }
  return Outcome::Ran;
}

Outcome Parser::Parse(std::span<const std::string> args) {
  return Run(Read(args));
}

void Parser::Complete(std::span<const std::string> args, bool verbose) const {
  const auto sorted = sortedCommands();
  settings_.out(cli::Complete(root_, sorted, args, verbose));
}

}  // namespace quorvane::cli
