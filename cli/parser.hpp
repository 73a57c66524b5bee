// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/cli/option.hpp>
#include <quorvane/cli/scope.hpp>

// A small command-line parser: commands with option records, a built-in help option, help
// screens, its own messages, and shell completion. It knows nothing of what the commands do.
namespace quorvane::cli {

enum class Outcome {
  Ready,          // the line was read cleanly: Run runs its command
  Ran,            // the command ran and returned no error
  HelpShown,      // the help option was read; the help is on the output stream
  Completed,      // completion was asked for and written
  Refused,        // the line was refused; the message is on the error stream
  CommandFailed,  // the command returned an error; its text is on the error stream
};

struct Settings {
  // Non-empty switches completion on; "verbose" adds descriptions. Empty: no completion.
  std::string completionVariable = {};
  // Where the help and the completions go, and where the messages go; standard output and
  // standard error when empty. Each call is one whole text.
  std::function<void(std::string_view)> out = {};
  std::function<void(std::string_view)> err = {};
  std::size_t (*terminalWidth)() = nullptr;
};

// Writes `text` to `stream` and flushes it: the parser's default output. No iostreams, so the
// tool never pays for their start-up. Returns 0, or the errno of the failure.
[[nodiscard]] int WriteAll(std::FILE* stream, std::string_view text);

class Parser {
 public:
  Parser(std::string programName, std::unique_ptr<Record> root, Settings settings);

  // Registers a command, with its options and the help option, in any order before parsing.
  // Errors: a name registered twice, a registration once parsing has begun, no record.
  [[nodiscard]] Result<void> AddCommand(std::string name, std::string shortDescription,
                                        std::string longDescription,
                                        std::unique_ptr<Record> record);

  // Reads `args` (the argument vector less the program name) into the option records, fills
  // in the defaults, and writes the messages, the requested help or the completion
  // candidates. Ready when the chosen command may run.
  [[nodiscard]] Outcome Read(std::span<const std::string> args);

  // Runs the command that Read chose, once, with the plain words it collected; Refused when
  // Read did not end Ready. A failed command's message goes to the error stream.
  [[nodiscard]] Outcome Run();

  // Read, then Run when the line was read cleanly.
  [[nodiscard]] Outcome Parse(std::span<const std::string> args);

  // The help for the command in effect, or the top-level help when none is.
  [[nodiscard]] std::string Help() const;

  [[nodiscard]] const Command* CommandInEffect() const noexcept { return scope_.CommandInEffect(); }

 private:
  struct Reading;

  [[nodiscard]] std::vector<const Command*> sortedCommands() const;
  [[nodiscard]] const Command* findCommand(std::string_view name) const;
  [[nodiscard]] std::string resolutionError(std::span<const std::string> collected) const;

  std::string programName_;
  Command root_;
  std::vector<Command> commands_;  // in registration order; fixed once reading begins
  Settings settings_;
  Scope scope_{root_};  // holds the command in effect
  std::vector<std::string> collected_;
  bool reading_ = false;
  bool ready_ = false;
};

}  // namespace quorvane::cli
