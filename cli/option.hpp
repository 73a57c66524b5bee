// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/utils/error.hpp>

namespace quorvane::cli {

enum class ValueType { Flag, Text, Int64 };

// One option's declaration, bound to the record field that receives its value.
struct Option {
  std::string_view shortName;  // one letter, or empty
  std::string_view longName;   // or empty
  std::optional<std::string_view> defaultText;
  std::string_view description;
  ValueType type = ValueType::Flag;
  std::string* text = nullptr;     // the field of a Text option
  std::int64_t* number = nullptr;  // the field of an Int64 option

  [[nodiscard]] ValueType Type() const noexcept { return type; }
  [[nodiscard]] bool TakesValue() const noexcept { return type != ValueType::Flag; }
  // "-x, --name", or whichever of the two the option has.
  [[nodiscard]] std::string DisplayName() const;
};

[[nodiscard]] inline Option TextOption(std::string& field, std::string_view shortName,
                                       std::string_view longName, std::string_view defaultText,
                                       std::string_view description) {
  return {shortName, longName, defaultText, description, ValueType::Text, &field, nullptr};
}

[[nodiscard]] inline Option IntOption(std::int64_t& field, std::string_view shortName,
                                      std::string_view longName, std::string_view defaultText,
                                      std::string_view description) {
  return {shortName, longName, defaultText, description, ValueType::Int64, nullptr, &field};
}

// A command's option record: its fields, their declarations, and what the command does.
class Record {
 public:
  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  virtual ~Record() = default;

  // The record's options in field order, each bound to its field.
  [[nodiscard]] virtual std::vector<Option> Options() { return {}; }

  // Runs the command with the plain words that followed its word.
  [[nodiscard]] virtual Result<void> Execute(std::span<const std::string> args) = 0;
};

}  // namespace quorvane::cli
