// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/rsa.hpp>

#include <gtest/gtest.h>
#include <openssl/bn.h>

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
using test::ReadText;
using test::TempDir;
using test::WriteText;

using test::decimal;
using test::fromDecimal;
using test::keyOf;

// Every refusal names its reason, checked on the numbers before any signature is tried.

// -a, made by OpenSSL: g++ 12 misjudges "-" + text as overlapping copies.
BigInt negated(const BigInt& a) {
  BIGNUM* negative = BN_dup(BigIntAccess::Get(a));
  EXPECT_NE(negative, nullptr);
  BN_set_negative(negative, 1);
  return BigIntAccess::Adopt(negative);
}

TEST(Validate, SaysWhyItRefusesAKey) {
  const auto& key = keyOf(1024);
  const auto& other = keyOf(1025);
  const BigInt& p = key.Primes()[0];
  const BigInt& q = key.Primes()[1];
  const auto times = [](const BigInt& a, const BigInt& b) {
    ossl::BnCtx ctx(BN_CTX_new());
    BIGNUM* product = BN_new();
    EXPECT_EQ(BN_mul(product, BigIntAccess::Get(a), BigIntAccess::Get(b), ctx.get()), 1);
    return BigIntAccess::Adopt(product);
  };
  const auto plus = [](const BigInt& a, const BigInt& b) {
    BIGNUM* sum = BN_new();
    EXPECT_EQ(BN_add(sum, BigIntAccess::Get(a), BigIntAccess::Get(b)), 1);
    return BigIntAccess::Adopt(sum);
  };
  const BigInt one = fromDecimal("1");
  const BigInt d = key.D();
  const RSAPubKey& pub = key.PublicKey();
  // Moduli whose factors pass the first checks: a composite "prime", and a prime twice.
  const RSAPubKey threeFactors(times(times(p, q), other.Primes()[0]), 65537);
  const RSAPubKey square(times(p, p), 65537);
  struct Case {
    const char* name;
    RSAKey key;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"as generated", key, ""},
      {"loaded, with its primes", RSAKey(pub, d, {p, q}, std::nullopt), ""},
      {"loaded, primes swapped", RSAKey(pub, d, {q, p}, std::nullopt), ""},
      {"D alone", RSAKey(pub, d, {}, std::nullopt), ""},
      {"D = N + D", RSAKey(pub, plus(key.PublicKey().N(), d), {p, q}, std::nullopt),
       "RSA key check: the private exponent is not below the modulus"},
      {"D = N + D alone", RSAKey(pub, plus(key.PublicKey().N(), d), {}, std::nullopt),
       "RSA key check: the private exponent is not below the modulus"},
      {"D zero", RSAKey(pub, BigInt(), {p, q}, std::nullopt),
       "invalid RSA private key: the private exponent is not positive"},
      {"D off by two", RSAKey(pub, plus(d, fromDecimal("2")), {p, q}, std::nullopt),
       "RSA key check: the private and public operations disagree"},
      {"D of 1", RSAKey(pub, one, {}, std::nullopt),
       "RSA key check: the private and public operations disagree"},
      {"1 and N", RSAKey(pub, d, {one, key.PublicKey().N()}, std::nullopt),
       "RSA key check: prime 1 is not above 1"},
      {"N and 1", RSAKey(pub, d, {key.PublicKey().N(), one}, std::nullopt),
       "RSA key check: prime 1 is not below the modulus"},
      {"N alone", RSAKey(pub, d, {key.PublicKey().N()}, std::nullopt),
       "RSA key check: prime 1 is not below the modulus"},
      {"a third prime of 1", RSAKey(pub, d, {p, q, one}, std::nullopt),
       "RSA key check: prime 3 is not above 1"},
      {"zero", RSAKey(pub, d, {p, BigInt()}, std::nullopt),
       "RSA key check: prime 2 is not above 1"},
      {"negative primes", RSAKey(pub, d, {negated(p), negated(q)}, std::nullopt),
       "RSA key check: prime 1 is not above 1"},
      {"a prime of another key", RSAKey(pub, d, {p, other.Primes()[1]}, std::nullopt),
       "RSA key check: the primes do not multiply to the modulus"},
      {"one prime", RSAKey(pub, d, {p}, std::nullopt),
       "RSA key check: the primes do not multiply to the modulus"},
      {"a composite factor",
       RSAKey(threeFactors, one, {other.Primes()[0], times(p, q)}, std::nullopt),
       "RSA key check: prime 2 is not a probable prime"},
      {"a prime twice", RSAKey(square, one, {p, p}, std::nullopt),
       "RSA key check: prime 2 repeats prime 1"},
      {"an even modulus",
       RSAKey(RSAPubKey(times(key.PublicKey().N(), fromDecimal("2")), 65537), d, {}, std::nullopt),
       "invalid RSA public key: the modulus is even"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto valid = c.key.Validate();
    if (c.error.empty()) {
      Must(valid);
    } else {
      ExpectError(valid, ErrorKind::InvalidKey, c.error);
    }
  }
}

// Composites that pass weak primality tests, as a private file's first prime beside a real one:
// Carmichael numbers (Fermat liars for every base prime to them) and the smallest strong
// pseudoprimes to every prime base up to 7, 31, 37 and 41 (OEIS A014233). Validate refuses each,
// whether the key was made in memory or loaded from its files.
TEST(Validate, RefusesCompositesThatFoolWeakPrimalityTests) {
  const BigInt& prime = keyOf(1024).Primes()[1];
  // A Chernick number (6k+1)(12k+1)(18k+1), its three factors prime: 599 bits.
  const char* chernick[] = {"679745580308708391246744047131348223534666427450790630699201",
                            "1359491160617416782493488094262696447069332854901581261398401",
                            "2039236740926125173740232141394044670603999282352371892097601"};
  ossl::BnCtx ctx(BN_CTX_new());
  ossl::Bn large(BN_dup(BN_value_one()));
  ASSERT_TRUE(ctx && large);
  for (const char* factor : chernick) {
    ASSERT_EQ(BN_mul(large.get(), large.get(), BigIntAccess::Get(fromDecimal(factor)), ctx.get()),
              1);
  }
  const std::string largeCarmichael = decimal(BigIntAccess::Adopt(BN_dup(large.get())));
  const std::pair<const char*, std::string> composites[] = {
      {"Carmichael 561", "561"},
      {"Carmichael 41041", "41041"},
      {"Carmichael of 599 bits", largeCarmichael},
      {"strong pseudoprime to bases up to 7", "3215031751"},
      {"strong pseudoprime to bases up to 31", "3825123056546413051"},
      {"strong pseudoprime to bases up to 37", "318665857834031151167461"},
      {"strong pseudoprime to bases up to 41", "3317044064679887385961981"},
  };
  const TempDir dir;
  for (const auto& [name, text] : composites) {
    SCOPED_TRACE(name);
    const BigInt composite = fromDecimal(text);
    ossl::Bn n(BN_new());
    ASSERT_TRUE(n && BN_mul(n.get(), BigIntAccess::Get(composite), BigIntAccess::Get(prime),
                            ctx.get()) == 1);
    const RSAPubKey pub(BigIntAccess::Adopt(BN_dup(n.get())), 65537);
    const RSAKey key(pub, fromDecimal("65537"), {composite, prime}, std::nullopt);
    ExpectError(key.Validate(), ErrorKind::InvalidKey,
                "RSA key check: prime 1 is not a probable prime");
    Must(key.WriteTo(dir / "k.pub", dir / "k"));
    ExpectError(Must(LoadRSAKeys(dir / "k.pub", dir / "k")).Validate(), ErrorKind::InvalidKey,
                "RSA key check: prime 1 is not a probable prime");
  }
}

TEST(Sign, IsDeterministicAndAsLongAsTheModulus) {
  for (const int bits : {1024, 2048, 1025}) {
    const auto& key = keyOf(bits);
    const auto message = Bytes("message");
    const auto a = Must(key.Sign(message));
    const auto b = Must(key.Sign(message));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), static_cast<std::size_t>((bits + 7) / 8));
    EXPECT_EQ(Must(key.SignatureSize()), a.size());
    Must(key.PublicKey().VerifySignature(message, a));
  }
}

TEST(RSAKey, KeysAreEqualWhenEveryNumberIs) {
  const auto& key = keyOf(1024);
  const auto& other = keyOf(1025);
  const RSAPubKey samePublic(key.PublicKey().N(), key.PublicKey().E());
  struct Case {
    const char* name;
    RSAKey candidate;
    bool equal;
  };
  const Case cases[] = {
      {"the same handle", key, true},
      {"the same numbers, a new handle", RSAKey(samePublic, key.D(), key.Primes(), std::nullopt),
       true},
      {"another key", other, false},
      {"another key's D", RSAKey(samePublic, other.D(), key.Primes(), std::nullopt), false},
      {"the primes swapped",
       RSAKey(samePublic, key.D(), {key.Primes()[1], key.Primes()[0]}, std::nullopt), false},
      {"no primes", RSAKey(samePublic, key.D(), {}, std::nullopt), false},
      {"another E", RSAKey(RSAPubKey(key.PublicKey().N(), 3), key.D(), key.Primes(), std::nullopt),
       false},
      {"a negated D", RSAKey(samePublic, negated(key.D()), key.Primes(), std::nullopt), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key == c.candidate, c.equal);
    EXPECT_EQ(c.candidate == key, c.equal);
  }
  EXPECT_EQ(key.PublicKey(), samePublic);
  EXPECT_NE(key.PublicKey(), other.PublicKey());
  EXPECT_NE(key.PublicKey(), RSAPubKey(key.PublicKey().N(), 3));
}

TEST(Sign, KeysShorterThan75BytesCannotSign) {
  const auto& key = keyOf(512);
  const auto signature = key.Sign(Bytes("m"));
  ExpectError(signature, ErrorKind::InvalidKey,
              "RSA signing: message too long for RSA key size (64 bytes; at least 75 needed)");
  ExpectError(key.PublicKey().VerifySignature(Bytes("m"), std::vector<std::uint8_t>(64, 1)),
              ErrorKind::InvalidSignature, "RSA signature verification failed");
}

TEST(VerifySignature, RefusesEveryAlteration) {
  const auto& key = keyOf(1024);
  const auto message = Bytes("the message that was signed");
  const auto signature = Must(key.Sign(message));
  const auto& pub = key.PublicKey();
  const auto otherMessage = Bytes("the message that was signeD");  // one byte differs
  std::vector<std::vector<std::uint8_t>> badSignatures;
  for (std::size_t bit = 0; bit < signature.size() * 8; bit += 97) {
    badSignatures.push_back(signature);
    badSignatures.back().at(bit / 8) ^= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  badSignatures.emplace_back(signature.begin() + 1, signature.end());  // one byte short
  auto longer = signature;
  longer.insert(longer.begin(), 0);  // same value, one byte longer
  badSignatures.push_back(longer);
  badSignatures.emplace_back(signature.size(), 0xFF);  // above N
  badSignatures.emplace_back();
  ExpectError(pub.VerifySignature(otherMessage, signature), ErrorKind::InvalidSignature,
              "RSA signature verification failed");
  for (const auto& bad : badSignatures) {
    const auto result = pub.VerifySignature(message, bad);
    ExpectError(result, ErrorKind::InvalidSignature, "RSA signature verification failed");
  }
}

// Numbers that are the signature modulo N, or that the public operation maps to themselves, in
// k bytes each: 1025 bits leave room in k bytes for s + N.
TEST(VerifySignature, RefusesNumbersThatAreNotTheSignatureItself) {
  const auto& key = keyOf(1025);
  const auto message = Bytes("signed");
  const auto signature = Must(key.Sign(message));
  const std::size_t k = signature.size();
  const BIGNUM* n = BigIntAccess::Get(key.PublicKey().N());
  const BIGNUM* zero = BigIntAccess::Get(BigInt());
  const auto bytesOf = [k](const BIGNUM* value) {
    std::vector<std::uint8_t> out(k);
    EXPECT_EQ(BN_bn2binpad(value, out.data(), static_cast<int>(k)), static_cast<int>(k));
    return out;
  };
  ossl::Bn s(BN_bin2bn(signature.data(), static_cast<int>(k), nullptr));
  ossl::Bn sPlusN(BN_new()), nMinusOne(BN_dup(n));
  ASSERT_TRUE(s && sPlusN && nMinusOne && BN_add(sPlusN.get(), s.get(), n) == 1 &&
              BN_sub_word(nMinusOne.get(), 1) == 1);
  const std::pair<const char*, const BIGNUM*> numbers[] = {
      {"s + N", sPlusN.get()},    {"0", zero}, {"1", BN_value_one()},
      {"N - 1", nMinusOne.get()}, {"N", n},
  };
  Must(key.PublicKey().VerifySignature(message, signature));
  for (const auto& [name, value] : numbers) {
    SCOPED_TRACE(name);
    ExpectError(key.PublicKey().VerifySignature(message, bytesOf(value)),
                ErrorKind::InvalidSignature, "RSA signature verification failed");
  }
}

TEST(VerifySignature, HostilePublicKeysGiveAnErrorNotACrash) {
  const auto signature = std::vector<std::uint8_t>(128, 0x11);
  const std::string huge(4934, '1');  // far beyond 16384 bits, and odd
  std::string even(300, '0');
  even.front() = '1';  // 10^299
  const std::string n = decimal(keyOf(1024).PublicKey().N());
  const std::string negative = std::string(1, '-').append(n);
  const std::string notPositive = "invalid RSA public key: the modulus is not positive";
  const std::string badExponent = "invalid RSA public key: the exponent is not odd and above 1";
  const std::string unverified = "RSA signature verification failed";
  const auto tooShort = [](int bytes) {
    return "RSA signing: message too long for RSA key size (" + std::to_string(bytes) +
           " bytes; at least 75 needed)";
  };
  struct Case {
    const char* name;
    std::string n;
    std::int64_t e;
    ErrorKind verifyKind;
    std::string verifyError;
    std::string signError;
    bool sized = false;  // a size is given though signing fails: the private number is wrong
  };
  const std::string wrongPrivate =
      "invalid RSA private key: its signature does not verify with the public key";
  constexpr auto kKey = ErrorKind::InvalidKey;
  constexpr auto kSignature = ErrorKind::InvalidSignature;
  const Case cases[] = {
      {"negative modulus", negative, 65537, kKey, notPositive, notPositive},
      {"zero modulus", "0", 65537, kKey, notPositive, tooShort(0)},
      {"even modulus", even, 65537, kKey, "invalid RSA public key: the modulus is even",
       "invalid RSA public key: the modulus is even"},
      {"huge modulus", huge, 65537, kKey, "invalid RSA public key: the modulus exceeds 16384 bits",
       "invalid RSA public key: the modulus exceeds 16384 bits"},
      {"exponent 1", n, 1, kKey, badExponent, badExponent},
      {"exponent 0", n, 0, kKey, badExponent, badExponent},
      {"negative exponent", n, -65537, kKey, badExponent, badExponent},
      {"even exponent", n, 65536, kKey, badExponent, badExponent},
      {"exponent above the modulus", "15", 65537, kSignature, unverified, tooShort(1)},
      {"largest exponent", n, INT64_MAX, kSignature, unverified, wrongPrivate, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RSAPubKey pub(fromDecimal(c.n), c.e);
    ExpectError(pub.VerifySignature(Bytes("m"), signature), c.verifyKind, c.verifyError);
    const RSAKey key(pub, fromDecimal("12345"), {}, std::nullopt);
    const auto signing = key.Sign(Bytes("m"));
    ExpectError(signing, ErrorKind::InvalidKey, c.signError);
    if (c.sized) {
      EXPECT_EQ(Must(key.SignatureSize()), signature.size());
    } else {
      // The size a caller asks for first fails as signing does.
      ExpectError(key.SignatureSize(), ErrorKind::InvalidKey, c.signError);
    }
  }
}

// A private exponent that is wrong, or right modulo p - 1 only, signs without complaint from
// OpenSSL; the second kind of signature gives p away as gcd(s^E - EM, N). Neither may leave.
TEST(Sign, RefusesAPrivateExponentThatThePublicOneDoesNotUndo) {
  const auto& key = keyOf(1024);
  const BigInt& p = key.Primes()[0];
  const auto plusPMinusOne = [&] {
    BIGNUM* sum = BN_dup(BigIntAccess::Get(key.D()));
    EXPECT_TRUE(sum != nullptr && BN_add(sum, sum, BigIntAccess::Get(p)) == 1 &&
                BN_sub_word(sum, 1) == 1);
    return BigIntAccess::Adopt(sum);
  }();
  const std::pair<const char*, BigInt> exponents[] = {
      {"1", fromDecimal("1")},         {"2", fromDecimal("2")},        {"3", fromDecimal("3")},
      {"65537", fromDecimal("65537")}, {"D + (p - 1)", plusPMinusOne},
  };
  for (const auto& [name, d] : exponents) {
    for (const bool withPrimes : {true, false}) {
      SCOPED_TRACE(std::string(name) + (withPrimes ? ", with its primes" : ", alone"));
      const RSAKey tampered(key.PublicKey(), d, withPrimes ? key.Primes() : std::vector<BigInt>{},
                            std::nullopt);
      ExpectError(tampered.Sign(Bytes("message")), ErrorKind::InvalidKey,
                  "invalid RSA private key: its signature does not verify with the public key");
    }
  }
  Must(key.PublicKey().VerifySignature(Bytes("message"), Must(key.Sign(Bytes("message")))));
}

TEST(Sign, LoadedKeysSignTheSameWithOrWithoutUsablePrimes) {
  const auto& key = keyOf(1024);
  const auto& other = keyOf(1025);
  const auto message = Bytes("one message");
  const auto expected = Must(key.Sign(message));
  struct Case {
    const char* name;
    std::vector<BigInt> primes;
  };
  const Case cases[] = {
      {"the key's own primes", key.Primes()},
      {"no primes", {}},
      {"primes of another key", other.Primes()},
      {"primes swapped", {key.Primes()[1], key.Primes()[0]}},
      {"one prime", {key.Primes()[0]}},
      {"three numbers", {key.Primes()[0], key.Primes()[1], fromDecimal("3")}},
      {"nonsense", {fromDecimal("-5"), fromDecimal("0")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RSAKey loaded(key.PublicKey(), key.D(), c.primes, std::nullopt);
    const auto signature = Must(loaded.Sign(message));
    EXPECT_EQ(signature, expected);
  }
}

// Our bytes against the openssl command line's.
class OpensslPkeyutl : public ::testing::Test {
 protected:
  void SetUp() override {
    openssl_ = test::FindProgram("openssl");
    if (openssl_.empty()) {
      REQUIRED_IN_CI("openssl");
    }
    const auto& key = keyOf(2048);
    const auto& precomputed = key.Precomputed();
    if (!precomputed.has_value()) {
      ADD_FAILURE() << "a generated key has no CRT values";
      return;
    }
    const auto& crt = *precomputed;
    WriteText(dir_ / "key.conf",
              "asn1=SEQUENCE:rsa_key\n[rsa_key]\nversion=INTEGER:0\n"
              "modulus=INTEGER:" +
                  decimal(key.PublicKey().N()) +
                  "\npubExp=INTEGER:65537\n"
                  "privExp=INTEGER:" +
                  decimal(key.D()) + "\np=INTEGER:" + decimal(key.Primes()[0]) +
                  "\nq=INTEGER:" + decimal(key.Primes()[1]) + "\ne1=INTEGER:" + decimal(crt.Dp) +
                  "\ne2=INTEGER:" + decimal(crt.Dq) + "\ncoeff=INTEGER:" + decimal(crt.Qinv) +
                  "\n");
    run({"asn1parse", "-genconf", path("key.conf"), "-out", path("key.der"), "-noout"});
    run({"rsa", "-inform", "DER", "-in", path("key.der"), "-out", path("key.pem")});
    run({"rsa", "-in", path("key.pem"), "-pubout", "-out", path("pub.pem")});
    WriteText(dir_ / "msg", message_);
    run({"dgst", "-sha512", "-binary", "-out", path("digest"), path("msg")});
  }

  std::string path(std::string_view name) const { return (dir_ / name).string(); }

  test::RunResult run(std::vector<std::string> args, int expected = 0) {
    args.insert(args.begin(), openssl_.string());
    auto result = test::Run(args);
    EXPECT_EQ(result.status, expected) << result.err;
    return result;
  }

  std::filesystem::path openssl_;
  TempDir dir_;
  const std::string message_ = "a message signed by both sides";
};

TEST_F(OpensslPkeyutl, RawPkcs1SignatureOfTheDigestIsByteForByteOurs) {
  run({"pkeyutl", "-sign", "-inkey", path("key.pem"), "-in", path("digest"), "-out",
       path("theirs.sig"), "-pkeyopt", "rsa_padding_mode:pkcs1"});
  const auto ours = Must(keyOf(2048).Sign(Bytes(message_)));
  EXPECT_EQ(Bytes(ReadText(dir_ / "theirs.sig")), ours);
  WriteText(dir_ / "ours.sig", std::string(ours.begin(), ours.end()));
  run({"pkeyutl", "-verify", "-pubin", "-inkey", path("pub.pem"), "-in", path("digest"), "-sigfile",
       path("ours.sig"), "-pkeyopt", "rsa_padding_mode:pkcs1"});
}

TEST_F(OpensslPkeyutl, StandardSha512SignaturesDoNotCrossOver) {
  run({"dgst", "-sha512", "-sign", path("key.pem"), "-out", path("standard.sig"), path("msg")});
  const auto standard = Bytes(ReadText(dir_ / "standard.sig"));
  ExpectError(keyOf(2048).PublicKey().VerifySignature(Bytes(message_), standard),
              ErrorKind::InvalidSignature, "RSA signature verification failed");

  const auto ours = Must(keyOf(2048).Sign(Bytes(message_)));
  WriteText(dir_ / "ours.sig", std::string(ours.begin(), ours.end()));
  run({"dgst", "-sha512", "-verify", path("pub.pem"), "-signature", path("ours.sig"), path("msg")},
      1);
}

}  // namespace
}  // namespace quorvane::rsa
