// SPDX-License-Identifier: Apache-2.0
#pragma once

#if __cplusplus <= 202002L
#error "quorvane needs C++23 (std::expected): compile with -std=c++23 or later"
#endif

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

// One line saying what failed and why.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(std::in_place, std::move(message));
}

}  // namespace quorvane
