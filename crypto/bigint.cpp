// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/bigint.hpp>

#include <openssl/bn.h>

#include <cstring>
#include <utility>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/utils/convert.hpp>
#include <quorvane/utils/secure.hpp>

namespace quorvane::rsa {

// BigInt::Number is never defined: it stands for OpenSSL's BIGNUM, which the header must not
// name.
const BIGNUM* BigIntAccess::Get(const BigInt& value) noexcept {
  if (value.number_ != nullptr) return reinterpret_cast<const BIGNUM*>(value.number_);
  static const ossl::Bn zero(BN_new());  // zero as OpenSSL makes it
  return zero.get();
}

BigInt BigIntAccess::Adopt(BIGNUM* owned) noexcept {
  return BigInt(reinterpret_cast<BigInt::Number*>(owned));
}

namespace {

const BIGNUM* bn(const BigInt& value) noexcept {
  return BigIntAccess::Get(value);
}

}  // namespace

BigInt::BigInt(const BigInt& other)
    : number_(other.number_ != nullptr ? reinterpret_cast<Number*>(BN_dup(BigIntAccess::Get(other)))
                                       : nullptr) {}
BigInt::BigInt(BigInt&& other) noexcept : number_(std::exchange(other.number_, nullptr)) {}
BigInt& BigInt::operator=(const BigInt& other) {
  if (this != &other) {
    BigInt copy(other);
    std::swap(number_, copy.number_);
  }
  return *this;
}
BigInt& BigInt::operator=(BigInt&& other) noexcept {
  std::swap(number_, other.number_);
  return *this;
}
BigInt::~BigInt() {
  BN_clear_free(reinterpret_cast<BIGNUM*>(number_));
}

Result<BigInt> BigInt::FromDecimal(std::string_view text) {
  if (!utils::IsDecimalInteger(text)) return Fail("not a decimal integer");
  if (text.front() == '+') text.remove_prefix(1);  // BN_dec2bn takes "-" only
  utils::SecureBytes terminated(text.begin(), text.end());
  terminated.push_back('\0');
  BIGNUM* number = nullptr;
  const int used = BN_dec2bn(&number, reinterpret_cast<const char*>(terminated.data()));
  BigInt value = BigIntAccess::Adopt(number);
  if (number == nullptr || static_cast<std::size_t>(used) != text.size()) {
    return std::unexpected(ossl::LastError("decimal conversion"));
  }
  return value;
}

std::string BigInt::ToDecimal() const {
  if (number_ == nullptr) return "0";
  utils::SecureBytes text;
  if (!AppendDecimal(text, bn(*this))) return {};
  return std::string(text.begin(), text.end());
}

int BigInt::BitLength() const noexcept {
  return number_ != nullptr ? BN_num_bits(bn(*this)) : 0;
}
bool BigInt::IsNegative() const noexcept {
  return number_ != nullptr && BN_is_negative(bn(*this)) != 0;
}
bool BigInt::IsZero() const noexcept {
  return number_ == nullptr || BN_is_zero(bn(*this));
}

bool operator==(const BigInt& a, const BigInt& b) noexcept {
  if (a.number_ == nullptr || b.number_ == nullptr) return a.IsZero() && b.IsZero();
  return BN_cmp(bn(a), bn(b)) == 0;
}

bool AppendDecimal(utils::SecureBytes& out, const BIGNUM* number) {
  char* text = BN_bn2dec(number);
  if (text == nullptr) return false;
  const std::size_t size = std::strlen(text);
  out.insert(out.end(), text, text + size);
  OPENSSL_clear_free(text, size);
  return true;
}

}  // namespace quorvane::rsa
