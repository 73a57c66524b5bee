// SPDX-License-Identifier: Apache-2.0
#include <quorvane/cli/scope.hpp>

namespace quorvane::cli {

Option HelpOption() {
  return {"h", "help", std::nullopt, "Show this help message"};
}

bool IsHelp(const Option& option) noexcept {
  return option.Type() == ValueType::Flag && option.longName == "help";
}

bool Command::HasOwnOptions() const noexcept {
  for (const auto& option : options) {
    if (!IsHelp(option)) return true;
  }
  return false;
}

bool IsOptionWord(std::string_view word) noexcept {
  if (word.size() >= 2 && word[0] == '-' && word[1] != '-') return true;
  return word.size() >= 3 && word[0] == '-' && word[1] == '-' && word[2] != '-';
}

std::string_view FirstLetter(std::string_view letters) noexcept {
  if (letters.empty()) return letters;
  const auto b0 = static_cast<unsigned char>(letters[0]);
  std::size_t size = 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
  }
  if (size > letters.size()) return letters.substr(0, 1);
  for (std::size_t i = 1; i < size; ++i) {
    if ((static_cast<unsigned char>(letters[i]) & 0xC0) != 0x80) return letters.substr(0, 1);
  }
  return letters.substr(0, size);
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
