// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/bigint.hpp>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>

#include "helpers.hpp"
#include "rsa_keys.hpp"

namespace quorvane::rsa {
namespace {

using test::ExpectError;
using test::Must;

using test::Bytes;

using test::decimal;
using test::fromDecimal;

// Each row goes through FromDecimal and back through ToDecimal, so the test pins both which
// spellings are accepted and the one canonical spelling that comes out.
TEST(BigInt, ReadsAndWritesDecimalText) {
  struct Case {
    std::string_view text;
    // Empty when FromDecimal must refuse the text. Otherwise it is the canonical form: "007" loses
    // its zeros, "+42" its sign, and "-0" becomes "0".
    std::optional<std::string_view> decimal;
  };
  const Case cases[] = {
      {"0", "0"},    {"007", "7"},
      {"+42", "42"}, {"-42", "-42"},
      {"-0", "0"},   {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"", {}},      {"+", {}},
      {"-", {}},     {"1 ", {}},
      {" 1", {}},    {"1a", {}},
      {"0x10", {}},  {"1\r", {}},
      {"++1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = BigInt::FromDecimal(c.text);
    if (c.decimal) {
      EXPECT_EQ(Must(Must(value).ToDecimal()), *c.decimal);
    } else {
      ExpectError(value, ErrorKind::InvalidArgument, "not a decimal integer");
    }
  }
  // 65537 is 2^16 + 1, so its top bit is the 17th; zero has no set bit and counts as 0 bits long.
  EXPECT_EQ(fromDecimal("65537").BitLength(), 17);
  EXPECT_EQ(fromDecimal("0").BitLength(), 0);
  EXPECT_EQ(fromDecimal("+12"), fromDecimal("12"));
  EXPECT_FALSE(fromDecimal("-12") == fromDecimal("12"));
  BigInt a = fromDecimal("99");
  BigInt b = a;  // deep copy
  a = fromDecimal("1");
  EXPECT_EQ(Must(b.ToDecimal()), "99");
}

// The text made in wiping memory is OpenSSL's decimal text, digit for digit: chunk edges at
// 10^19 and 2^64, zero chunks inside, signs, and random numbers up to the largest keys.
TEST(BigInt, DecimalTextIsOpenSSLs) {
  std::vector<ossl::Bn> numbers;
  for (const char* text :
       {"0", "-0", "1", "-1", "9999999999999999999", "10000000000000000000", "10000000000000000001",
        "-10000000000000000000", "10000000000000000042", "18446744073709551615",
        "18446744073709551616", "99999999999999999999999999999999999999",
        "100000000000000000000000000000000000000", "100000000000000000000000000000000000005",
        "-100000000000000000000000000000000000000", "1000000000000000000000000000000000000000"}) {
    // BN_dec2bn allocates the number when the pointer it is given is null, which is why this
    // starts null on each round. The vector's element then owns it.
    BIGNUM* number = nullptr;
    ASSERT_GT(BN_dec2bn(&number, text), 0) << text;
    numbers.emplace_back(number);
  }
  for (const int bits : {1, 63, 64, 65, 127, 128, 512, 1024, 2047, 4096, 8192, 16384}) {
    for (const int negative : {0, 1}) {
      ossl::Bn number(BN_new());
      ASSERT_TRUE(number && BN_rand(number.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
      // BN_RAND_TOP_ANY lets the top bits be zero, so the number may be shorter than asked, and
      // with 1 bit it may be 0. BN_set_negative leaves a zero without a sign, so no "-0" comes
      // from here.
      BN_set_negative(number.get(), negative);
      numbers.push_back(std::move(number));
    }
  }
  for (const auto& number : numbers) {
    char* text = BN_bn2dec(number.get());
    ASSERT_NE(text, nullptr);
    // Copied so that OpenSSL's buffer can be freed before the checks.
    const std::string expected(text);
    OPENSSL_free(text);
    SCOPED_TRACE(expected);
    // A duplicate is handed over, because the original stays in numbers and is used again below.
    const BigInt value = BigIntAccess::Adopt(BN_dup(number.get()));
    EXPECT_EQ(Must(value.ToDecimal()), expected);
    // The buffer starts with a byte of its own to show that the digits are added after what is
    // there, not written over it.
    utils::SecureBytes appended{'x'};
    Must(AppendDecimal(appended, number.get()));
    EXPECT_EQ(std::string(appended.begin(), appended.end()), "x" + expected);
  }
  EXPECT_EQ(Must(BigInt().ToDecimal()), "0");
}

}  // namespace
}  // namespace quorvane::rsa
