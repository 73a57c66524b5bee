// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include <quorvane/utils/error.hpp>
#include <quorvane/utils/export.hpp>
#include <quorvane/utils/secure.hpp>

namespace quorvane::rsa {

/// An arbitrary-precision integer, as the RSA keys hold them. Copies are deep, and the memory
/// is wiped when freed, since most of these numbers are private. A value does not change once
/// made: its const operations may run from many threads at once.
class QUORVANE_EXPORT BigInt {
 public:
  /// Zero.
  BigInt() noexcept = default;
  /// A deep copy.
  BigInt(const BigInt& other);
  /// Takes the number; `other` reads as zero afterwards.
  BigInt(BigInt&& other) noexcept;
  /// A deep copy; the old number is wiped.
  BigInt& operator=(const BigInt& other);
  /// Swaps the numbers.
  BigInt& operator=(BigInt&& other) noexcept;
  /// Wipes the number.
  ~BigInt();

  /// Reads an optional "+" or "-" followed by one or more decimal digits, nothing else.
  /// Errors: "not a decimal integer" (ErrorKind::InvalidArgument), or the conversion's failure.
  [[nodiscard]] static Result<BigInt> FromDecimal(std::string_view text);
  /// Digits only, most significant first, no leading zeros; "-" in front of a negative number.
  /// The text is in wiping memory, as every copy made on the way was. Errors: "decimal
  /// conversion: <OpenSSL's reason>" (ErrorKind::OutOfMemory when memory ran out).
  [[nodiscard]] Result<utils::SecureString> ToDecimal() const;
  /// The number of significant bits of the magnitude; 0 for zero.
  [[nodiscard]] int BitLength() const noexcept;
  /// Below zero.
  [[nodiscard]] bool IsNegative() const noexcept;
  /// Zero.
  [[nodiscard]] bool IsZero() const noexcept;

  /// The same number. Not constant-time: compare no secrets with it.
  friend QUORVANE_EXPORT bool operator==(const BigInt& a, const BigInt& b) noexcept;

 private:
  friend class BigIntAccess;  ///< the key module's own view of the number
  struct Number;              ///< the implementation's integer, opaque here
  explicit BigInt(Number* owned) noexcept : number_(owned) {}
  Number* number_ = nullptr;  ///< null reads as zero
};

}  // namespace quorvane::rsa
