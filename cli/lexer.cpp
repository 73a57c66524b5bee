// SPDX-License-Identifier: Apache-2.0
#include <quorvane/cli/lexer.hpp>

namespace quorvane::cli {

LongWord SplitLong(std::string_view body) noexcept {
  const auto equals = body.find('=');
  if (equals == std::string_view::npos) return {body, std::nullopt};
  return {body.substr(0, equals), body.substr(equals + 1)};
}

ShortWord SplitShort(std::string_view letters, const Scope& scope) {
  const std::string_view first = FirstLetter(letters);
  const std::string_view rest = letters.substr(first.size());
  if (rest.starts_with('=')) return {{first}, rest.substr(1)};
  if (const Option* option = scope.FindShort(first);
      option != nullptr && option->TakesValue() && !rest.empty()) {
    return {{first}, rest};
  }
  ShortWord word;
  while (!letters.empty()) {
    const std::string_view letter = FirstLetter(letters);
    letters.remove_prefix(letter.size());
    word.letters.push_back(letter);
  }
  return word;
}

}  // namespace quorvane::cli
