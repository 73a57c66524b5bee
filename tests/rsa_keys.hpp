// SPDX-License-Identifier: Apache-2.0
#pragma once

// The RSA keys that the library's tests share, and their numbers as text.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <quorvane/crypto/bigint.hpp>
#include <quorvane/crypto/rsa.hpp>

#include "helpers.hpp"

namespace quorvane::test {

using rsa::BigInt;
using rsa::GenRSAKeys;
using rsa::RSAKey;

inline BigInt fromDecimal(std::string_view text) {
  return Must(BigInt::FromDecimal(text));
}

// The decimal text of a test key's number, as a plain string: these keys are throwaway.
inline std::string decimal(const BigInt& value) {
  return std::string(Must(value.ToDecimal()).view());
}

// Keys are slow to make in a debug build: each size is generated once for all tests.
inline const RSAKey& keyOf(std::int64_t bits) {
  static std::map<std::int64_t, RSAKey> keys;
  auto it = keys.find(bits);
  if (it == keys.end()) {
    it = keys.emplace(bits, Must(GenRSAKeys(bits))).first;
  }
  return it->second;
}

}  // namespace quorvane::test
