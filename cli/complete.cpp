// SPDX-License-Identifier: Apache-2.0
#include <quorvane/cli/complete.hpp>

#include <algorithm>
#include <string_view>
#include <vector>

#include <quorvane/cli/lexer.hpp>
#include <quorvane/cli/scope.hpp>

namespace quorvane::cli {

namespace {

struct Candidate {
  std::string item;
  std::string_view description;
};

const Command* findCommand(std::span<const Command* const> commands, std::string_view name) {
  for (const Command* command : commands) {
    if (command->name == name) return command;
  }
  return nullptr;
}

// The option whose value the next word would be, or null.
const Option* valueTakerOf(const Scope& scope, std::string_view word) {
  if (word.starts_with("--")) {
    const LongWord lexed = SplitLong(word.substr(2));
    if (lexed.attached) return nullptr;
    const Option* option = scope.FindLong(lexed.name);
    return option != nullptr && option->TakesValue() ? option : nullptr;
  }
  const ShortWord lexed = SplitShort(word.substr(1), scope);
  if (lexed.attached) return nullptr;
  const Option* last = nullptr;
  for (const std::string_view letter : lexed.letters) {
    last = scope.FindShort(letter);
    if (last == nullptr) return nullptr;
  }
  return last != nullptr && last->TakesValue() ? last : nullptr;
}

void addLongNames(std::vector<Candidate>& out, const Scope& scope, std::string_view prefix) {
  for (const Option* option : scope.Options()) {
    if (!option->longName.empty() && option->longName.starts_with(prefix)) {
      out.push_back({"--" + std::string(option->longName), option->description});
    }
  }
}

}  // namespace

std::string Complete(const Command& root, std::span<const Command* const> commands,
                     std::span<const std::string> words, bool verbose) {
  static const std::string kEmpty;
  const std::string& last = words.empty() ? kEmpty : words.back();
  const auto before = words.empty() ? words : words.first(words.size() - 1);

  Scope scope(root);
  bool lastIsValue = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string& word = before[i];
    if (word == "--") break;
    if (IsOptionWord(word)) {
      if (valueTakerOf(scope, word) != nullptr) {
        if (i + 1 == before.size()) {
          lastIsValue = true;
        }
        ++i;
      }
    } else if (const Command* command = findCommand(commands, word)) {
      scope.Enter(*command);
    }
  }

  std::vector<Candidate> candidates;
  if (lastIsValue) {
    // An option's value: nothing to offer, the shell falls back to file names.
  } else if (last.starts_with("--")) {
    const std::string_view body = std::string_view(last).substr(2);
    if (body.find('=') == std::string_view::npos) addLongNames(candidates, scope, body);
  } else if (last == "-") {
    addLongNames(candidates, scope, "");
  } else if (last.starts_with("-")) {
    const Option* option = scope.FindShort(FirstLetter(std::string_view(last).substr(1)));
    if (option == nullptr || !option->TakesValue()) candidates.push_back({last, {}});
  } else if (scope.CommandInEffect() == nullptr) {
    for (const Command* command : commands) {
      if (command->name.starts_with(last)) {
        candidates.push_back({command->name, command->shortDescription});
      }
    }
  }

  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.item < b.item; });
  // The root and the command both carry the help option; offer it once.
  candidates.erase(
      std::unique(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.item == b.item; }),
      candidates.end());

  const bool describe = verbose && candidates.size() > 1;
  std::size_t width = 0;
  for (const auto& c : candidates)
    width = std::max(width, c.item.size());
  std::string out;
  for (const auto& c : candidates) {
    out += c.item;
    if (describe && !c.description.empty()) {
      out.append(width - c.item.size(), ' ');
      out += "  # ";
      out += c.description;
    }
    out += '\n';
  }
  return out;
}

}  // namespace quorvane::cli
