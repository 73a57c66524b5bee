// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/cli/command.hpp>
#include <quorvane/cli/option.hpp>

// A small command-line parser: commands with option records, a built-in help option, help
// screens, its own messages, and shell completion. It knows nothing of what the commands do.
namespace quorvane::cli {

// What Run did with a reading.
enum class Outcome {
  Ran,            // the command ran and returned no error
  HelpShown,      // the help option was read; the help is on the output stream
  Refused,        // the line was refused; the message is on the error stream
  CommandFailed,  // the command returned an error; its text is on the error stream
};

// What one read of a command line found. The parser keeps none of it; the pointer leads into
// the parser's commands, which stay where they are once reading has begun. A Ready reading is
// valid only until the next Read of its parser: the values it read are in the option records,
// which that Read overwrites.
struct Reading {
  enum class Kind {
    Ready,          // read cleanly and the defaults filled in: `command` may run with `words`
    Refused,        // `message` says why
    HelpRequested,  // the help option was read
  };
  Kind kind = Kind::Refused;
  // The command whose word was read, or null when none was (never for Ready): the one that
  // runs, and the one whose help answers a refusal or a request.
  const Command* command = nullptr;
  std::vector<std::string> words;  // Ready: the plain words for Execute
  std::string message;             // Refused: one line, without its line break
  std::uint64_t serial = 0;        // which Read made it, unique across parsers; 0: none
};

// What a completion switch asks for: nothing when it is unset or empty, the candidates with
// their descriptions when it is "verbose", the bare candidates otherwise.
enum class CompletionMode { Off, Plain, Verbose };
[[nodiscard]] CompletionMode CompletionModeOf(const char* value) noexcept;

struct Settings {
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

  // Registers a command, with its options and the help option, in any order before reading.
  // Errors: a name registered twice, a registration once reading has begun, no record.
  [[nodiscard]] Result<void> AddCommand(std::string name, std::string shortDescription,
                                        std::string longDescription,
                                        std::unique_ptr<Record> record);

  // Reads `args` (the argument vector less the program name): stores each given value in its
  // option record, and after a clean read fills in the defaults of the options not given.
  // Writes nothing.
  [[nodiscard]] Reading Read(std::span<const std::string> args);

  // Runs the command of a Ready reading with its words; writes the help of a help request and
  // the message of a refusal or of a failed command. A Ready reading that is not of this
  // parser's latest Read is refused with a message, since its values are gone.
  [[nodiscard]] Outcome Run(const Reading& reading);

  // Read, then Run.
  [[nodiscard]] Outcome Parse(std::span<const std::string> args);

  // Writes the completion candidates for the last of `args`, with descriptions when
  // `verbose`. Stores nothing and runs nothing.
  void Complete(std::span<const std::string> args, bool verbose) const;

  // The help for the reading's command, or the top-level help when it has none.
  [[nodiscard]] std::string Help(const Reading& reading) const;

 private:
  class Reader;

  [[nodiscard]] std::vector<const Command*> sortedCommands() const;
  [[nodiscard]] const Command* findCommand(std::string_view name) const;
  [[nodiscard]] std::string resolutionError(std::span<const std::string> collected) const;

  std::string programName_;
  Command root_;
  std::vector<Command> commands_;  // in registration order; fixed once reading begins
  Settings settings_;
  bool reading_ = false;      // readings point into commands_: no registration after the first
  std::uint64_t latest_ = 0;  // the serial of the latest Read
};

}  // namespace quorvane::cli
