// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/bigint.hpp>

#include <openssl/bn.h>

#include <array>
#include <utility>
#include <vector>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/utils/convert.hpp>
#include <quorvane/utils/secure.hpp>
#include <quorvane/utils/secure_internal.hpp>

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

// The largest power of ten in a word: the number is cut into chunks of that many digits.
constexpr int kChunkDigits = sizeof(BN_ULONG) >= 8 ? 19 : 9;
constexpr BN_ULONG kChunk = [] {
  BN_ULONG power = 1;
  for (int i = 0; i < kChunkDigits; ++i)
    power *= 10;
  return power;
}();

// The decimal text of `number`, through push_back on `out`, a container of characters or bytes.
// BN_bn2dec would do it, but it frees a copy of the number and its decimal chunks without clearing
// them; here every copy is cleared: the number's in a BIGNUM freed by BN_clear_free, the chunks in
// wiping memory. False when OpenSSL failed.
template <class Out>
bool appendDecimal(Out& out, const BIGNUM* number) {
  using Char = typename Out::value_type;
  if (BN_is_zero(number)) {
    out.push_back(Char{'0'});
    return true;
  }
  // One word more than the number needs before it is divided: BN_div_word shifts it in place,
  // and growing it would hand its old words back to the allocator.
  ossl::Bn rest(BN_new());
  if (rest == nullptr || BN_lshift(rest.get(), number, BN_BITS2) != 1 ||
      BN_rshift(rest.get(), rest.get(), BN_BITS2) != 1) {
    return false;
  }
  BN_set_negative(rest.get(), 0);
  std::vector<BN_ULONG, utils::WipingAllocator<BN_ULONG>> chunks;  // least significant first
  // A chunk of d digits carries more than 3 d bits.
  constexpr std::size_t kMinChunkBits = std::size_t{3} * kChunkDigits;
  chunks.reserve(static_cast<std::size_t>(BN_num_bits(number)) / kMinChunkBits + 1);
  while (!BN_is_zero(rest.get())) {
    const BN_ULONG chunk = BN_div_word(rest.get(), kChunk);
    if (chunk == static_cast<BN_ULONG>(-1)) return false;  // no remainder is that large
    chunks.push_back(chunk);
  }
  if (BN_is_negative(number)) out.push_back(Char{'-'});
  std::array<char, kChunkDigits> digits{};
  const utils::WipeOnExit wipeDigits(digits);
  for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) {
    BN_ULONG value = *chunk;
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
      *digit = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    auto from = digits.begin();
    if (chunk == chunks.rbegin()) {  // the leading chunk is not zero and shows no leading zeros
      while (*from == '0')
        ++from;
    }
    for (; from != digits.end(); ++from)
      out.push_back(static_cast<Char>(*from));
  }
  return true;
}

template <class Out>
Result<void> AppendDecimalTo(Out& out, const BIGNUM* number) {
  if (!appendDecimal(out, number)) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "decimal conversion"));
  }
  return {};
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
  const ossl::ErrorScope errors;
  if (!utils::IsDecimalInteger(text))
    return Fail(ErrorKind::InvalidArgument, "not a decimal integer");
  if (text.front() == '+') text.remove_prefix(1);  // BN_dec2bn takes "-" only
  utils::SecureBytes terminated(text.begin(), text.end());
  terminated.push_back('\0');
  BIGNUM* number = nullptr;
  const int used = BN_dec2bn(&number, reinterpret_cast<const char*>(terminated.data()));
  BigInt value = BigIntAccess::Adopt(number);
  if (number == nullptr || static_cast<std::size_t>(used) != text.size()) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "decimal conversion"));
  }
  return value;
}

Result<utils::SecureString> BigInt::ToDecimal() const {
  const ossl::ErrorScope errors;
  utils::SecureString text;
  // A 16384-bit number has 4933 digits: the text never grows in steps.
  text.reserve(static_cast<std::size_t>(BitLength()) * 30103 / 100000 + 2);
  if (auto done = AppendDecimalTo(text, bn(*this)); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return text;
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

Result<void> AppendDecimal(utils::SecureBytes& out, const BIGNUM* number) {
  return AppendDecimalTo(out, number);
}

}  // namespace quorvane::rsa
