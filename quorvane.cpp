// SPDX-License-Identifier: Apache-2.0
// quorvane: creates Triple-DES keys and RSA key pairs in plain files.

#include <memory>
#include <string>
#include <vector>

#include "cli/parser.hpp"
#include "commands.hpp"

namespace quorvane {

namespace {

constexpr int kStatusRefused = 1;
constexpr int kStatusFailed = 100;

// The text after the last "/" of argv[0]; a process started without one still has a name.
std::string programName(int argc, char** argv) {
  std::string name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  name.erase(0, name.rfind('/') + 1);  // npos + 1 == 0
  return name.empty() ? "quorvane" : name;
}

}  // namespace

}  // namespace quorvane

int main(int argc, char** argv) {
  using namespace quorvane;
  // Start-up: the parser over the root record, then the commands in this order.
  auto mainCommandArgs = std::make_unique<mainCommand>();
  cli::Parser argsParser(programName(argc, argv), std::move(mainCommandArgs),
                         {.completionVariable = "QUORVANE_COMPLETION"});
  RegisterCommands(argsParser);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  switch (argsParser.Parse(args)) {
    case cli::Outcome::Ran:
    case cli::Outcome::HelpShown:
    case cli::Outcome::Completed:
      return 0;
    case cli::Outcome::Refused:
      cli::WriteAll(stdout, argsParser.Help());
      return kStatusRefused;
    case cli::Outcome::CommandFailed:
      return kStatusFailed;
  }
  return kStatusFailed;
}
