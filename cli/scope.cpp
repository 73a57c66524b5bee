// SPDX-License-Identifier: Apache-2.0
#include <quorvane/cli/scope.hpp>

#include <quorvane/utils/utf8.hpp>

namespace quorvane::cli {

bool IsOptionWord(std::string_view word) noexcept {
  if (word.size() >= 2 && word[0] == '-' && word[1] != '-') return true;
  return word.size() >= 3 && word[0] == '-' && word[1] == '-' && word[2] != '-';
}

std::string_view FirstLetter(std::string_view letters) noexcept {
  if (letters.empty()) return letters;
  return letters.substr(0, utils::DecodeFirst(letters).size);
}

namespace {

template <class Match>
const Option* find(const Command* root, const Command* command, Match match) {
  for (const Command* c : {command, root}) {
    if (c == nullptr) continue;
    for (const auto& option : c->options) {
      if (match(option)) return &option;
    }
  }
  return nullptr;
}

}  // namespace

const Option* Scope::FindLong(std::string_view name) const noexcept {
  if (name.empty()) return nullptr;
  return find(root_, command_, [&](const Option& o) { return o.longName == name; });
}

const Option* Scope::FindShort(std::string_view letter) const noexcept {
  if (letter.empty()) return nullptr;
  return find(root_, command_, [&](const Option& o) { return o.shortName == letter; });
}

std::vector<const Option*> Scope::Options() const {
  std::vector<const Option*> all;
  for (const Command* c : {root_, command_}) {
    if (c == nullptr) continue;
    for (const auto& option : c->options)
      all.push_back(&option);
  }
  return all;
}

}  // namespace quorvane::cli
