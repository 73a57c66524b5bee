// SPDX-License-Identifier: Apache-2.0
// quorvane: creates Triple-DES keys and RSA key pairs in plain files.

#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <quorvane/cli/parser.hpp>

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

int run(int argc, char** argv);

}  // namespace

}  // namespace quorvane

// Memory running out where the library cannot report it as an error ends the run with one line;
// the key files are then as the writer left them (old, or complete).
int main(int argc, char** argv) {
  try {
    return quorvane::run(argc, argv);
  } catch (const std::bad_alloc&) {
    static constexpr char kMessage[] = "out of memory\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    return quorvane::kStatusFailed;
  }
}

namespace quorvane {
namespace {

int run(int argc, char** argv) {
  // The process ends right after the one command: OpenSSL's own clean-up at exit would only
  // free what the kernel frees anyway (the keys themselves are wiped when their objects go).
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // No core file of this process, and no other process of its user reading its memory: it
  // holds keys for its whole run. Its /proc entries belong to root from here on.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Start-up: the parser over the root record, then the commands in this order.
  // Help or candidates that never reached standard output are a failure, not a success.
  int outputError = 0;
  const auto toStdout = [&outputError](std::string_view text) {
    if (outputError == 0) outputError = cli::WriteAll(stdout, text);
  };
  auto mainCommandArgs = std::make_unique<mainCommand>();
  cli::Parser argsParser(programName(argc, argv), std::move(mainCommandArgs), {.out = toStdout});
  if (auto registered = RegisterCommands(argsParser); !registered) {
    (void)cli::WriteAll(stderr, registered.error().message() + "\n");
    return kStatusFailed;
  }

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  int status = kStatusFailed;
  if (const auto completion = cli::CompletionModeOf(std::getenv("QUORVANE_COMPLETION"));
      completion != cli::CompletionMode::Off) {
    // Completion takes the place of parsing: nothing is stored or run.
    argsParser.Complete(args, completion == cli::CompletionMode::Verbose);
    status = 0;
  } else {
    const cli::Reading reading = argsParser.Read(args);
    switch (argsParser.Run(reading)) {
      case cli::Outcome::Ran:
      case cli::Outcome::HelpShown:
        status = 0;
        break;
      case cli::Outcome::Refused:
        toStdout(argsParser.Help(reading));
        status = kStatusRefused;
        break;
      case cli::Outcome::CommandFailed:
        status = kStatusFailed;
        break;
    }
  }
  if (outputError != 0) {
    (void)cli::WriteAll(stderr,
                        "write standard output: " + std::string(std::strerror(outputError)) + "\n");
    return kStatusFailed;
  }
  return status;
}

}  // namespace
}  // namespace quorvane
