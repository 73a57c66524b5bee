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

/// What failed and why, in one line: the error half of every Result. File errors name the
/// operation and the path and end with the system's reason ("open keys/a: No such file or
/// directory"). An Error holds no secret.
class Error {
 public:
  /// An error with this message.
  explicit Error(std::string message) : message_(std::move(message)) {}
  /// The one-line message.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  /// Two errors are equal when their messages are.
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

/// A value, or the Error that kept it from being made. Every operation of the library that can
/// fail returns one; none throws.
template <class T>
using Result = std::expected<T, Error>;

/// A failed Result with `message`.
[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(std::in_place, std::move(message));
}

}  // namespace quorvane
