// SPDX-License-Identifier: Apache-2.0
// The command line: argument vectors through parsing, help and completion. The commands'
// Execute is stubbed, so nothing can reach the file system.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <quorvane/cli/parser.hpp>

#include "../commands.hpp"

namespace quorvane {

namespace {

// The tool's own record, its options and fields, with Execute stubbed.
struct Stubbed : cli::Record {
  explicit Stubbed(std::unique_ptr<cli::Record> real) : real(std::move(real)) {}
  std::vector<cli::Option> Options() override { return real->Options(); }
  Result<void> Execute(std::span<const std::string> args) override {
    // Fail now and then, to walk the failure path too.
    if (!args.empty() && args.front() == "fail")
      return Fail(ErrorKind::Internal, "stubbed failure");
    return {};
  }
  std::unique_ptr<cli::Record> real;
};

std::unique_ptr<cli::Record> stub(std::unique_ptr<cli::Record> real) {
  return std::make_unique<Stubbed>(std::move(real));
}

std::size_t width = 80;

}  // namespace

}  // namespace quorvane

// Input: a mode byte (parse, complete, complete verbosely; the width of the terminal in its
// high bits), then the words separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  static constexpr cli::CompletionMode kModes[] = {
      cli::CompletionMode::Off, cli::CompletionMode::Plain, cli::CompletionMode::Verbose,
      cli::CompletionMode::Off};
  const cli::CompletionMode completion = kModes[mode & 3];
  width = mode >> 2;  // 0..63: narrow widths stress the wrapping

  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (size > 1) words.push_back(std::move(word));

  std::string out, err;
  cli::Parser parser("quorvane", std::make_unique<mainCommand>(),
                     {.out = [&](std::string_view t) { out += t; },
                      .err = [&](std::string_view t) { err += t; },
                      .terminalWidth = [] { return width; }});
  if (!RegisterCommands(parser, &stub)) std::abort();
  if (completion != cli::CompletionMode::Off) {
    parser.Complete(words, completion == cli::CompletionMode::Verbose);
    return 0;
  }
  const cli::Reading reading = parser.Read(words);
  if (parser.Run(reading) == cli::Outcome::Refused) {
    // Every message is one line.
    const std::string& message = err;
    if (message.empty() || message.back() != '\n') std::abort();
    (void)parser.Help(reading);
  }
  return 0;
}
