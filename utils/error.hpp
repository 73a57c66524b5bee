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

/// What kind of failure an Error is, for a caller that acts on it: set where the error is made.
enum class ErrorKind {
  InvalidArgument,   ///< an input the operation cannot take (a size, a cipher text, its padding)
  InvalidKey,        ///< a file or numbers that are no usable key
  InvalidSignature,  ///< a signature that does not verify
  FileSystem,   ///< a system call on a file failed: Error::errnum() and Error::path() say which
  OutOfMemory,  ///< memory could not be allocated
  Cancelled,    ///< the caller asked the operation to stop
  Internal,     ///< anything else: a failure of the library or of what it builds on
};

/// What failed and why, in one line, and its kind: the error half of every Result. File errors
/// name the operation and the path and end with the system's reason ("open keys/a: No such file
/// or directory"). An Error holds no secret.
class Error {
 public:
  /// An error of this kind with this message.
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  /// A file-system error: its message, the system's errno and the path as the caller gave it.
  [[nodiscard]] static Error FileSystem(std::string message, int errnum,
                                        std::filesystem::path path) {
    Error error(ErrorKind::FileSystem, std::move(message));
    error.errno_ = errnum;
    error.path_ = std::move(path);
    return error;
  }

  /// The kind of failure.
  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  /// The one-line message.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  /// The system's errno of a file-system error; 0 for any other kind.
  [[nodiscard]] int errnum() const noexcept { return errno_; }
  /// The path of a file-system error, as given; empty for any other kind.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  /// Two errors are equal when their kinds, messages, errnos and paths are.
  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::string message_;
  int errno_ = 0;
  std::filesystem::path path_;
};

/// The kind's name in words: "invalid argument", "file system", ...
[[nodiscard]] constexpr std::string_view KindName(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::InvalidArgument:
      return "invalid argument";
    case ErrorKind::InvalidKey:
      return "invalid key";
    case ErrorKind::InvalidSignature:
      return "invalid signature";
    case ErrorKind::FileSystem:
      return "file system";
    case ErrorKind::OutOfMemory:
      return "out of memory";
    case ErrorKind::Cancelled:
      return "cancelled";
    case ErrorKind::Internal:
      return "internal";
  }
  return "internal";
}

/// A value, or the Error that kept it from being made. Every operation of the library that can
/// fail returns one; none throws. A failure is passed on unchanged as
/// `return std::unexpected(std::move(result.error()));` (a copy of the error where the result is
/// shared and const).
template <class T>
using Result = std::expected<T, Error>;

/// A failed Result of `kind` with `message`.
[[nodiscard]] inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(std::in_place, kind, std::move(message));
}

}  // namespace quorvane
