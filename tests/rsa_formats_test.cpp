// SPDX-License-Identifier: Apache-2.0
// Keys in the standard formats, in memory and from numbers; fingerprints; digest and stream
// signatures.
#include <quorvane/crypto/rsa_formats.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <quorvane/crypto/base64.hpp>
#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa.hpp>

#include "helpers.hpp"
#include "rsa_keys.hpp"

namespace quorvane::rsa {
namespace {

using test::Bytes;
using test::ExpectError;
using test::keyOf;
using test::Must;
using test::Plain;
using test::TempDir;

constexpr KeyFormat kPublicFormats[] = {KeyFormat::SpkiDer,  KeyFormat::SpkiPem,
                                        KeyFormat::Pkcs1Der, KeyFormat::Pkcs1Pem,
                                        KeyFormat::OpenSSH,  KeyFormat::Jwk};
constexpr KeyFormat kPrivateFormats[] = {KeyFormat::Pkcs8Der, KeyFormat::Pkcs8Pem,
                                         KeyFormat::Pkcs1Der, KeyFormat::Pkcs1Pem, KeyFormat::Jwk};

const std::vector<std::uint8_t> kPassphrase = Bytes("correct horse battery staple");

PrivateExport clear() {
  return {.passphrase = std::nullopt, .kdf = PassphraseKdf::Scrypt, .unencrypted = true};
}
PrivateExport encrypted(PassphraseKdf kdf) {
  return {
      .passphrase = std::span<const std::uint8_t>(kPassphrase), .kdf = kdf, .unencrypted = false};
}

void expectSameKey(const RSAKey& a, const RSAKey& b) {
  EXPECT_EQ(a.PublicKey().N(), b.PublicKey().N());
  EXPECT_EQ(a.PublicKey().E(), b.PublicKey().E());
  EXPECT_EQ(a.D(), b.D());
  ASSERT_EQ(b.Primes().size(), 2u);
  EXPECT_EQ(a.Primes()[0], b.Primes()[0]);
  EXPECT_EQ(a.Primes()[1], b.Primes()[1]);
}

std::string text(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(KeyFormats, NamesReadBack) {
  for (const auto format : kPublicFormats) {
    EXPECT_EQ(Must(FormatFromName(FormatName(format))), format);
  }
  EXPECT_EQ(Must(FormatFromName("pkcs8-pem")), KeyFormat::Pkcs8Pem);
  ExpectError(FormatFromName("PEM"), ErrorKind::InvalidArgument, "unknown key format `PEM'");
  EXPECT_FALSE(HoldsPublicKey(KeyFormat::Pkcs8Der));
  EXPECT_FALSE(HoldsPrivateKey(KeyFormat::OpenSSH));
}

TEST(KeyFormats, EveryFormatRoundTripsAtEverySize) {
  for (const std::int64_t bits : {1024, 2048, 4096}) {
    SCOPED_TRACE(bits);
    const auto& key = keyOf(bits);
    for (const auto format : kPublicFormats) {
      SCOPED_TRACE(FormatName(format));
      const auto data = Must(ExportPublicKey(key.PublicKey(), format));
      const auto back = Must(ImportPublicKey(data, format));
      EXPECT_EQ(back.N(), key.PublicKey().N());
      EXPECT_EQ(back.E(), key.PublicKey().E());
    }
    for (const auto format : kPrivateFormats) {
      SCOPED_TRACE(FormatName(format));
      const auto data = Must(ExportPrivateKey(key, format, clear()));
      expectSameKey(key, Must(ImportPrivateKey(data, format)));
    }
    for (const auto format : {KeyFormat::Pkcs8Der, KeyFormat::Pkcs8Pem}) {
      for (const auto kdf : {PassphraseKdf::Scrypt, PassphraseKdf::Pbkdf2Sha256}) {
        SCOPED_TRACE(FormatName(format));
        const auto data = Must(ExportPrivateKey(key, format, encrypted(kdf)));
        expectSameKey(key, Must(ImportPrivateKey(data, format, kPassphrase)));
      }
    }
  }
}

TEST(KeyFormats, PemTextsCarryTheirLabels) {
  const auto& key = keyOf(1024);
  const auto label = [](const auto& data) {
    const std::string all = text(data);
    return all.substr(0, all.find('\n'));
  };
  EXPECT_EQ(label(Must(ExportPublicKey(key.PublicKey(), KeyFormat::SpkiPem))),
            "-----BEGIN PUBLIC KEY-----");
  EXPECT_EQ(label(Must(ExportPublicKey(key.PublicKey(), KeyFormat::Pkcs1Pem))),
            "-----BEGIN RSA PUBLIC KEY-----");
  EXPECT_EQ(label(Must(ExportPrivateKey(key, KeyFormat::Pkcs1Pem, clear()))),
            "-----BEGIN RSA PRIVATE KEY-----");
  EXPECT_EQ(label(Must(ExportPrivateKey(key, KeyFormat::Pkcs8Pem, clear()))),
            "-----BEGIN PRIVATE KEY-----");
  EXPECT_EQ(
      label(Must(ExportPrivateKey(key, KeyFormat::Pkcs8Pem, encrypted(PassphraseKdf::Scrypt)))),
      "-----BEGIN ENCRYPTED PRIVATE KEY-----");
}

TEST(KeyFormats, PrivateKeysLeaveInTheClearOnlyWhenAskedTo) {
  const auto& key = keyOf(1024);
  ExpectError(ExportPrivateKey(key, KeyFormat::Pkcs8Pem, {}), ErrorKind::InvalidArgument,
              "export pkcs8-pem: a private key leaves in the clear only when asked to");
  ExpectError(ExportPrivateKey(key, KeyFormat::Jwk, {}), ErrorKind::InvalidArgument,
              "export jwk: a private key leaves in the clear only when asked to");
  ExpectError(ExportPrivateKey(key, KeyFormat::Pkcs1Pem, encrypted(PassphraseKdf::Scrypt)),
              ErrorKind::InvalidArgument,
              "export pkcs1-pem: only PKCS#8 (pkcs8-der, pkcs8-pem) is encrypted");
  auto both = encrypted(PassphraseKdf::Scrypt);
  both.unencrypted = true;
  ExpectError(ExportPrivateKey(key, KeyFormat::Pkcs8Der, both), ErrorKind::InvalidArgument,
              "export pkcs8-der: a passphrase, yet the key is to leave unencrypted");
  const std::vector<std::uint8_t> empty;
  ExpectError(ExportPrivateKey(key, KeyFormat::Pkcs8Der,
                               {.passphrase = std::span<const std::uint8_t>(empty)}),
              ErrorKind::InvalidArgument, "export pkcs8-der: the passphrase is empty");
  ExpectError(ExportPrivateKey(key, KeyFormat::OpenSSH, clear()), ErrorKind::InvalidArgument,
              "export openssh: a format of public keys only");
  ExpectError(ExportPublicKey(key.PublicKey(), KeyFormat::Pkcs8Pem), ErrorKind::InvalidArgument,
              "export pkcs8-pem: a format of private keys only");
}

TEST(KeyFormats, ALoadedKeyExportsOnlyWithTwoPrimesThatAreItsOwn) {
  const auto& key = keyOf(1024);
  const RSAKey noPrimes(key.PublicKey(), key.D(), {}, std::nullopt);
  ExpectError(ExportPrivateKey(noPrimes, KeyFormat::Pkcs8Der, clear()), ErrorKind::InvalidKey,
              "export pkcs8-der: the key holds 0 primes; two are needed");
  const RSAKey swapped(key.PublicKey(), key.D(), {key.Primes()[0], key.Primes()[0]}, std::nullopt);
  ExpectError(ExportPrivateKey(swapped, KeyFormat::Jwk, clear()), ErrorKind::InvalidKey,
              "export jwk: RSA key check: the primes do not multiply to the modulus");
}

TEST(KeyFormats, EncryptedKeysNeedTheirPassphrase) {
  const auto& key = keyOf(1024);
  for (const auto format : {KeyFormat::Pkcs8Der, KeyFormat::Pkcs8Pem}) {
    SCOPED_TRACE(FormatName(format));
    const std::string name(FormatName(format));
    const auto data = Must(ExportPrivateKey(key, format, encrypted(PassphraseKdf::Pbkdf2Sha256)));
    ExpectError(ImportPrivateKey(data, format, Bytes("wrong")), ErrorKind::InvalidKey,
                "import " + name + ": wrong passphrase or damaged key");
    ExpectError(ImportPrivateKey(data, format), ErrorKind::InvalidArgument,
                "import " + name + ": the key is encrypted: a passphrase is needed");
    const auto plain = Must(ExportPrivateKey(key, format, clear()));
    ExpectError(ImportPrivateKey(plain, format, kPassphrase), ErrorKind::InvalidArgument,
                "import " + name + ": the key is not encrypted, yet a passphrase was given");
    auto damaged = Plain(data);
    damaged[damaged.size() / 2] ^= 0x01;
    EXPECT_FALSE(ImportPrivateKey(damaged, format, kPassphrase));
  }
}

TEST(KeyFormats, JwkSpellsNumbersAsBase64UrlWithoutPaddingOrLeadingZeros) {
  const auto& key = keyOf(2048);
  const std::string jwk = text(Must(ExportPrivateKey(key, KeyFormat::Jwk, clear())));
  EXPECT_TRUE(jwk.starts_with(R"({"kty":"RSA","n":")")) << jwk.substr(0, 20);
  EXPECT_NE(jwk.find(R"("e":"AQAB")"), std::string::npos);
  EXPECT_EQ(jwk.find_first_of("=+/"), std::string::npos);
  for (const std::string member : {"n", "d", "p", "q", "dp", "dq", "qi"}) {
    SCOPED_TRACE(member);
    const auto start = jwk.find("\"" + member + "\":\"");
    ASSERT_NE(start, std::string::npos);
    const auto from = start + member.size() + 4;
    const auto value = jwk.substr(from, jwk.find('"', from) - from);
    const auto bytes = Must(base64::Decode(value, base64::Alphabet::Url));
    EXPECT_NE(bytes.front(), 0);
  }
  // n of a 2048-bit key is 256 bytes: 342 characters unpadded.
  const auto n = jwk.find(R"("n":")") + 5;
  EXPECT_EQ(jwk.find('"', n) - n, 342u);
}

// Every refusal of an import, each with the one line it gives.
TEST(KeyFormats, ImportRefusesWhatIsNotExactlyAKeyAndSaysWhy) {
  const auto& key = keyOf(1024);
  const auto& pub = key.PublicKey();
  const std::string spkiPem = text(Must(ExportPublicKey(pub, KeyFormat::SpkiPem)));
  const std::string pkcs1Pem = text(Must(ExportPublicKey(pub, KeyFormat::Pkcs1Pem)));
  const std::string spkiDer = text(Must(ExportPublicKey(pub, KeyFormat::SpkiDer)));
  const std::string jwk = text(Must(ExportPublicKey(pub, KeyFormat::Jwk)));
  const std::string privateJwk = text(Must(ExportPrivateKey(key, KeyFormat::Jwk, clear())));
  const std::string ssh = text(Must(ExportPublicKey(pub, KeyFormat::OpenSSH)));
  const std::string pkcs8 = text(Must(ExportPrivateKey(key, KeyFormat::Pkcs8Pem, clear())));
  const std::string pkcs1Private = text(Must(ExportPrivateKey(key, KeyFormat::Pkcs1Der, clear())));
  const auto replaced = [](std::string s, std::string_view from, std::string_view to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  const auto withoutMember = [](std::string s, const std::string& name) {
    const auto at = s.find(",\"" + name + "\":");
    const auto end = s.find('"', s.find(":\"", at) + 2);
    return s.erase(at, end + 1 - at);
  };
  // Four characters are three bytes: "AAAA" in front puts zero octets before n.
  const std::string zeroN = replaced(jwk, R"("n":")", R"("n":"AAAA)");
  const auto nStart = jwk.find(R"("n":")");
  const std::string shortN =
      replaced(jwk, jwk.substr(nStart, jwk.find('"', nStart + 5) + 1 - nStart), R"("n":"AQAB")");
  struct Case {
    const char* what;
    KeyFormat format;
    bool secret;
    std::string data;
    std::string message;
  };
  const Case cases[] = {
      {"PKCS#1 text as SPKI", KeyFormat::SpkiPem, false, pkcs1Pem,
       "import spki-pem: the PEM label is `RSA PUBLIC KEY', not `PUBLIC KEY'"},
      {"SPKI text as PKCS#1", KeyFormat::Pkcs1Pem, false, spkiPem,
       "import pkcs1-pem: the PEM label is `PUBLIC KEY', not `RSA PUBLIC KEY'"},
      {"a private PKCS#8 as PKCS#1", KeyFormat::Pkcs1Pem, true, pkcs8,
       "import pkcs1-pem: the PEM label is `PRIVATE KEY', not `RSA PRIVATE KEY'"},
      {"text after the PEM block", KeyFormat::SpkiPem, false, spkiPem + "x",
       "import spki-pem: bytes after the PEM block"},
      {"a second PEM block", KeyFormat::SpkiPem, false, spkiPem + spkiPem,
       "import spki-pem: bytes after the PEM block"},
      {"text before the PEM block", KeyFormat::SpkiPem, false, "\n" + spkiPem,
       "import spki-pem: not a PEM block (no `-----BEGIN' at the start)"},
      {"a byte after the DER", KeyFormat::SpkiDer, false, spkiDer + '\0',
       "import spki-der: bytes after the DER"},
      {"a truncated DER", KeyFormat::SpkiDer, false, spkiDer.substr(0, spkiDer.size() - 1),
       "import spki-der: not an RSA SubjectPublicKeyInfo"},
      {"a private key as a public one", KeyFormat::Pkcs1Der, false, pkcs1Private,
       "import pkcs1-der: not a PKCS#1 RSAPublicKey"},
      {"a public PKCS#1 as private", KeyFormat::Pkcs1Der, true,
       text(Must(ExportPublicKey(pub, KeyFormat::Pkcs1Der))),
       "import pkcs1-der: not a PKCS#1 RSAPrivateKey"},
      {"another kty", KeyFormat::Jwk, false, replaced(jwk, R"("kty":"RSA")", R"("kty":"EC")"),
       "import jwk: the key type (`kty') is not `RSA'"},
      {"no kty", KeyFormat::Jwk, false, replaced(jwk, R"("kty":"RSA",)", ""),
       "import jwk: the member `kty' is missing"},
      {"padding", KeyFormat::Jwk, false, replaced(jwk, R"("e":"AQAB")", R"("e":"AQAB=")"),
       "import jwk: the member `e' has `=' padding"},
      {"standard base64", KeyFormat::Jwk, false, replaced(jwk, R"("n":")", R"("n":"+/)"),
       "import jwk: the member `n' is standard base64, not base64url"},
      {"a leading zero octet", KeyFormat::Jwk, false, zeroN,
       "import jwk: the member `n' has a leading zero octet"},
      {"e of 2^64 + 1", KeyFormat::Jwk, false,
       replaced(jwk, R"("e":"AQAB")", R"("e":"AQAAAAAAAAAB")"),
       "import jwk: the public exponent is outside the 64-bit range"},
      {"e even", KeyFormat::Jwk, false, replaced(jwk, R"("e":"AQAB")", R"("e":"AQAC")"),
       "import jwk: the public exponent is even"},
      {"e of 1", KeyFormat::Jwk, false, replaced(jwk, R"("e":"AQAB")", R"("e":"AQ")"),
       "import jwk: the public exponent is below 3"},
      {"a missing member", KeyFormat::Jwk, true, withoutMember(privateJwk, "dq"),
       "import jwk: the member `dq' is missing"},
      {"a private JWK as public", KeyFormat::Jwk, false, privateJwk,
       "import jwk: a private key where a public one belongs"},
      {"more than two primes", KeyFormat::Jwk, true,
       replaced(privateJwk, R"({"kty")", R"({"oth":[],"kty")"), "import jwk: more than two primes"},
      {"not JSON", KeyFormat::Jwk, false, "{\"kty\":", "import jwk: not valid JSON"},
      {"a member twice", KeyFormat::Jwk, false,
       replaced(jwk, R"("e":"AQAB")", R"("e":"AQAB","e":"Aw")"),
       "import jwk: a member appears twice"},
      {"a JSON array", KeyFormat::Jwk, false, "[]", "import jwk: not a JSON object"},
      {"a short modulus", KeyFormat::Jwk, false, shortN,
       "import jwk: a modulus of 17 bits, outside 512..16384"},
      {"a DSA key line", KeyFormat::OpenSSH, false, "ssh-dss AAAA\n",
       "import openssh: the line does not start with `ssh-rsa '"},
      {"two lines", KeyFormat::OpenSSH, false, ssh + ssh, "import openssh: more than one line"},
      {"a broken base64", KeyFormat::OpenSSH, false, replaced(ssh, "ssh-rsa AAAA", "ssh-rsa AA*A"),
       "import openssh: a character outside the base64 alphabet"},
      {"a blob of another type", KeyFormat::OpenSSH, false,
       // string "ssh-dss" in place of "ssh-rsa"
       replaced(ssh, "AAAAB3NzaC1yc2E", "AAAAB3NzaC1kc3M"),
       "import openssh: the key blob is not of type `ssh-rsa'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = Bytes(c.data);
    if (c.secret) {
      ExpectError(ImportPrivateKey(data, c.format), ErrorKind::InvalidKey, c.message);
    } else {
      ExpectError(ImportPublicKey(data, c.format), ErrorKind::InvalidKey, c.message);
    }
  }
}

// A private key whose CRT values or primes do not fit D, as another program could write it.
TEST(KeyFormats, ImportRefusesCrtValuesThatDisagreeWithDAndThePrimes) {
  const auto& key = keyOf(1024);
  const auto jwk = text(Must(ExportPrivateKey(key, KeyFormat::Jwk, clear())));
  const auto swapMember = [&](const std::string& a, const std::string& b) {
    const auto value = [&](const std::string& name) {
      const auto from = jwk.find("\"" + name + "\":\"") + name.size() + 4;
      return std::pair(from, jwk.substr(from, jwk.find('"', from) - from));
    };
    auto [fromA, valueA] = value(a);
    auto [fromB, valueB] = value(b);
    std::string out = jwk;
    // b after a in the text: replace b first so a's offset holds.
    out.replace(fromB, valueB.size(), valueA);
    out.replace(fromA, valueA.size(), valueB);
    return out;
  };
  ExpectError(ImportPrivateKey(Bytes(swapMember("dp", "dq")), KeyFormat::Jwk),
              ErrorKind::InvalidKey, "import jwk: the CRT exponent dP is not D mod (p - 1)");
  ExpectError(ImportPrivateKey(Bytes(swapMember("p", "q")), KeyFormat::Jwk), ErrorKind::InvalidKey,
              "import jwk: the CRT exponent dP is not D mod (p - 1)");
  ExpectError(ImportPrivateKey(Bytes(swapMember("d", "qi")), KeyFormat::Jwk), ErrorKind::InvalidKey,
              "import jwk: the CRT exponent dP is not D mod (p - 1)");
}

TEST(KeyFormats, FingerprintsComeFromTheNumbersAlone) {
  const auto& pub = keyOf(2048).PublicKey();
  const auto fingerprint = Must(Fingerprint(pub));
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto ssh = Must(OpenSSHFingerprint(pub));
  EXPECT_TRUE(ssh.starts_with("SHA256:"));
  EXPECT_EQ(ssh.size(), 7u + 43u);  // 32 bytes, unpadded
  // Another spelling of the same public file: one fingerprint.
  std::string spelling = test::decimal(pub.N());
  spelling.insert(0, 1, '+');
  spelling += "\n65537\n";
  const auto fromText = Must(ParsePublicKeyText(spelling));
  EXPECT_EQ(Must(Fingerprint(fromText)), fingerprint);
  EXPECT_EQ(Must(OpenSSHFingerprint(fromText)), ssh);
  EXPECT_NE(Must(Fingerprint(keyOf(1024).PublicKey())), fingerprint);
}

TEST(KeyTexts, ReadAndWriteTheFilesBytesInMemory) {
  const auto& key = keyOf(1024);
  TempDir dir;
  Must(key.WriteTo(dir / "k.pub", dir / "k"));
  EXPECT_EQ(Plain(Must(PublicKeyText(key.PublicKey()))), Bytes(test::ReadText(dir / "k.pub")));
  EXPECT_EQ(Plain(Must(PrivateKeyText(key))), Bytes(test::ReadText(dir / "k")));
  const auto back = Must(ParseKeyTexts(test::ReadText(dir / "k.pub"), test::ReadText(dir / "k")));
  expectSameKey(key, back);
  ExpectError(ParsePublicKeyText("12\r\n65537"), ErrorKind::InvalidKey,
              "public key text: line 1: not a decimal integer");
  ExpectError(ParsePublicKeyText("12"), ErrorKind::InvalidKey,
              "public key text: line 2: missing: no public exponent after the modulus");
  ExpectError(ParseKeyTexts("12\n3", "5\n7\n"), ErrorKind::InvalidKey,
              "private key text: line 3: not a decimal integer");
}

TEST(KeyNumbers, MakeCheckedKeys) {
  const auto& key = keyOf(1024);
  const auto& n = key.PublicKey().N();
  EXPECT_EQ(Must(PublicKeyFromNumbers(n, 65537)).N(), n);
  ExpectError(PublicKeyFromNumbers(n, 65538), ErrorKind::InvalidKey,
              "RSA public key: the public exponent is even");
  ExpectError(PublicKeyFromNumbers(test::fromDecimal("3233"), 17), ErrorKind::InvalidKey,
              "RSA public key: a modulus of 12 bits, outside 512..16384");
  const auto made = Must(KeyFromNumbers(n, 65537, key.D(), key.Primes()[0], key.Primes()[1]));
  expectSameKey(key, made);
  const auto& crt = made.Precomputed();
  const auto& generated = key.Precomputed();
  if (crt.has_value() && generated.has_value()) {
    EXPECT_EQ(crt->Qinv, generated->Qinv);
  } else {
    ADD_FAILURE() << "no CRT values";
  }
  ExpectError(KeyFromNumbers(n, 65537, key.D(), key.Primes()[0], key.Primes()[0]),
              ErrorKind::InvalidKey,
              "RSA key: RSA key check: the primes do not multiply to the modulus");
  ExpectError(KeyFromNumbers(n, 3, key.D(), key.Primes()[0], key.Primes()[1]),
              ErrorKind::InvalidKey,
              "RSA key: RSA key check: the private and public operations disagree");
}

TEST(RecoverPublicKey, ComesFromThePrivateFileAlone) {
  TempDir dir;
  for (const std::int64_t bits : {1024, 2048}) {
    const auto& key = keyOf(bits);
    Must(key.WriteTo(dir / "k.pub", dir / "k"));
    const auto pub = Must(RecoverPublicKey(dir / "k"));
    EXPECT_EQ(pub.N(), key.PublicKey().N());
    EXPECT_EQ(pub.E(), 65537);
  }
  const auto& key = keyOf(1024);
  const auto d = test::decimal(key.D());
  const auto p = test::decimal(key.Primes()[0]);
  const auto q = test::decimal(key.Primes()[1]);
  ExpectError(RecoverPublicKeyFromText(d), ErrorKind::InvalidKey,
              "recover public key from the private key text: the private key file holds 0 "
              "primes; two are needed");
  // An even D has no inverse modulo the even lcm(p - 1, q - 1).
  ExpectError(RecoverPublicKeyFromText("2\n" + p + "\n" + q), ErrorKind::InvalidKey,
              "recover public key from the private key text: the private exponent has no "
              "inverse modulo lcm(p - 1, q - 1)");
  // 65537 is coprime to lcm(p - 1, q - 1), and its inverse there is the key's large D.
  ExpectError(RecoverPublicKeyFromText("65537\n" + p + "\n" + q), ErrorKind::InvalidKey,
              "recover public key from the private key text: the public exponent that fits the "
              "private one exceeds 64 bits");
  ExpectError(RecoverPublicKeyFromText(d + "\n" + p + "\n" + q + "\n"), ErrorKind::InvalidKey,
              "private key text: line 4: not a decimal integer");
  ExpectError(RecoverPublicKey(dir / "missing"), ErrorKind::FileSystem,
              "open " + (dir / "missing").string() + ": No such file or directory");
}

// ---- signatures over digests and streams ----

std::vector<std::uint8_t> sha512(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> h(64);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), h.data(), &size, EVP_sha512(), nullptr), 1);
  return h;
}

TEST(DigestSignatures, RefuseAnyLengthButSixtyFour) {
  const auto& key = keyOf(1024);
  for (const std::size_t size : {0UL, 63UL, 65UL}) {
    const std::vector<std::uint8_t> digest(size, 0x11);
    ExpectError(key.SignDigest(digest), ErrorKind::InvalidArgument,
                "RSA signing: the digest is " + std::to_string(size) +
                    " bytes, not a 64-byte SHA-512 digest");
    ExpectError(key.PublicKey().VerifyDigest(digest, std::vector<std::uint8_t>(128)),
                ErrorKind::InvalidArgument,
                "RSA verification: the digest is " + std::to_string(size) +
                    " bytes, not a 64-byte SHA-512 digest");
  }
}

TEST(DigestSignatures, MessageDigestAndStreamSignaturesAreOne) {
  const auto& key = keyOf(1024);
  TempDir dir;
  for (const std::size_t size : {0UL, 1UL, 63UL, 64UL, 65UL, (1UL << 20) + 1}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> message(size);
    for (std::size_t i = 0; i < size; ++i)
      message[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto signature = Must(key.Sign(message));
    EXPECT_EQ(Must(key.SignDigest(sha512(message))), signature);
    const auto path = dir / "message";
    test::WriteText(path, std::string(message.begin(), message.end()));
    EXPECT_EQ(Must(key.SignFile(path)), signature);
    Must(key.PublicKey().VerifyDigest(sha512(message), signature));
    Must(key.PublicKey().VerifyFile(path, signature));
    auto other = signature;
    other[5] ^= 0x20;
    ExpectError(key.PublicKey().VerifyFile(path, other), ErrorKind::InvalidSignature,
                "RSA signature verification failed");
  }
}

TEST(DigestSignatures, StreamsFromAFifoAndReportReadErrors) {
  const auto& key = keyOf(1024);
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string message(100000, 'q');
  std::thread writer([&] { test::WriteText(fifo, message); });
  const auto signature = Must(key.SignFile(fifo));
  writer.join();
  EXPECT_EQ(signature, Must(key.Sign(Bytes(message))));
  ExpectError(key.SignFile(dir.path()), ErrorKind::FileSystem,
              "read " + dir.path().string() + ": Is a directory");
  ExpectError(key.SignFile(dir / "none"), ErrorKind::FileSystem,
              "open " + (dir / "none").string() + ": No such file or directory");
}

// A sparse file past 4 GiB: sizes and offsets that 32 bits cannot hold. Reading it is about
// 4 GiB of hashing: a few seconds.
TEST(DigestSignatures, StreamsOverFourGibibytes) {
  const auto& key = keyOf(1024);
  TempDir dir;
  const auto path = dir / "sparse";
  constexpr off_t kSize = (off_t{1} << 32) + 65;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
    ::close(fd);
  }
  // The digest the same way, independently: zeros, then "tail".
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestInit_ex2(ctx.get(), EVP_sha512(), nullptr), 1);
  const std::vector<std::uint8_t> zeros(std::size_t{1} << 24);
  off_t left = kSize - 4;
  while (left > 0) {
    const auto n =
        static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(zeros.size())));
    ASSERT_EQ(EVP_DigestUpdate(ctx.get(), zeros.data(), n), 1);
    left -= static_cast<off_t>(n);
  }
  ASSERT_EQ(EVP_DigestUpdate(ctx.get(), "tail", 4), 1);
  std::vector<std::uint8_t> h(64);
  ASSERT_EQ(EVP_DigestFinal_ex(ctx.get(), h.data(), nullptr), 1);
  const auto signature = Must(key.SignFile(path));
  EXPECT_EQ(signature, Must(key.SignDigest(h)));
}

// ---- other programs read what the library writes, and the other way round ----

class OtherPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    openssl = test::FindProgram("openssl");
    if (openssl.empty()) REQUIRED_IN_CI("openssl");
  }

  // Runs `argv` and returns its standard output; a failure fails the test.
  std::string run(const std::vector<std::string>& argv) {
    const auto result = test::Run(argv);
    EXPECT_EQ(result.status, 0) << argv[0] << ' ' << argv[1] << ": " << result.err;
    return result.out;
  }

  std::filesystem::path put(std::string_view name, std::span<const std::uint8_t> data) {
    const auto path = dir / name;
    test::WriteText(path, std::string(data.begin(), data.end()));
    return path;
  }

  std::filesystem::path openssl;
  TempDir dir;
};

// OpenSSL reads every DER and PEM export, and what it writes back is our DER byte for byte.
TEST_F(OtherPrograms, OpenSSLReadsEveryExportAndWritesOurDerBack) {
  const auto& key = keyOf(2048);
  const auto spkiDer = Must(ExportPublicKey(key.PublicKey(), KeyFormat::SpkiDer));
  const auto pkcs1PubDer = Must(ExportPublicKey(key.PublicKey(), KeyFormat::Pkcs1Der));
  const auto pkcs8Der = Plain(Must(ExportPrivateKey(key, KeyFormat::Pkcs8Der, clear())));
  const auto pkcs1Der = Plain(Must(ExportPrivateKey(key, KeyFormat::Pkcs1Der, clear())));
  const auto passFile = put("pass", kPassphrase);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::vector<std::string> read;  // openssl's arguments, input and output appended
    const std::vector<std::uint8_t>& expected;
  };
  const auto pub = [&](KeyFormat f) { return Must(ExportPublicKey(key.PublicKey(), f)); };
  const auto priv = [&](KeyFormat f, const PrivateExport& how) {
    return Plain(Must(ExportPrivateKey(key, f, how)));
  };
  const Case cases[] = {
      {"spki.der", spkiDer, {"pkey", "-pubin", "-inform", "DER", "-outform", "DER"}, spkiDer},
      {"spki.pem", pub(KeyFormat::SpkiPem), {"pkey", "-pubin", "-outform", "DER"}, spkiDer},
      {"pkcs1.der",
       pkcs1PubDer,
       {"rsa", "-RSAPublicKey_in", "-inform", "DER", "-RSAPublicKey_out", "-outform", "DER"},
       pkcs1PubDer},
      {"pkcs1.pem",
       pub(KeyFormat::Pkcs1Pem),
       {"rsa", "-RSAPublicKey_in", "-RSAPublicKey_out", "-outform", "DER"},
       pkcs1PubDer},
      {"pkcs8.der",
       pkcs8Der,
       {"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-outform", "DER"},
       pkcs8Der},
      {"pkcs8.pem",
       priv(KeyFormat::Pkcs8Pem, clear()),
       {"pkcs8", "-topk8", "-nocrypt", "-outform", "DER"},
       pkcs8Der},
      {"scrypt.pem",
       priv(KeyFormat::Pkcs8Pem, encrypted(PassphraseKdf::Scrypt)),
       {"pkcs8", "-topk8", "-nocrypt", "-passin", "file:" + passFile.string(), "-outform", "DER"},
       pkcs8Der},
      {"pbkdf2.der",
       priv(KeyFormat::Pkcs8Der, encrypted(PassphraseKdf::Pbkdf2Sha256)),
       {"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-passin", "file:" + passFile.string(),
        "-outform", "DER"},
       pkcs8Der},
      {"rsa.der", pkcs1Der, {"rsa", "-inform", "DER", "-traditional", "-outform", "DER"}, pkcs1Der},
      {"rsa.pem",
       priv(KeyFormat::Pkcs1Pem, clear()),
       {"rsa", "-traditional", "-outform", "DER"},
       pkcs1Der},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = put(c.name, c.data);
    const auto out = dir / (std::string(c.name) + ".out");
    std::vector<std::string> argv{openssl.string()};
    argv.insert(argv.end(), c.read.begin(), c.read.end());
    argv.insert(argv.end(), {"-in", in.string(), "-out", out.string()});
    static_cast<void>(run(argv));
    EXPECT_EQ(Bytes(test::ReadText(out)), c.expected);
  }
  const auto checked = run({openssl.string(), "pkey", "-check", "-noout", "-inform", "DER", "-in",
                            (dir / "pkcs8.der").string()});
  EXPECT_NE(checked.find("Key is valid"), std::string::npos) << checked;
  // A wrong passphrase is refused there too.
  test::WriteText(dir / "wrong", "wrong");
  EXPECT_NE(test::Run({openssl.string(), "pkey", "-passin", "file:" + (dir / "wrong").string(),
                       "-in", (dir / "scrypt.pem").string(), "-noout"})
                .status,
            0);
}

// A signature of the library verifies as a raw PKCS#1 v1.5 signature of the bare digest.
TEST_F(OtherPrograms, OpenSSLVerifiesOurSignatureAgainstTheExportedSpki) {
  const auto& key = keyOf(2048);
  const auto message = Bytes("signed by the library, checked by another program");
  const auto spki = put("key.pem", Must(ExportPublicKey(key.PublicKey(), KeyFormat::SpkiPem)));
  const auto digest = put("digest", sha512(message));
  const auto signature = put("sig", Must(key.Sign(message)));
  const auto verified = test::Run({openssl.string(), "pkeyutl", "-verify", "-pubin", "-inkey",
                                   spki.string(), "-in", digest.string(), "-sigfile",
                                   signature.string(), "-pkeyopt", "rsa_padding_mode:pkcs1"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  auto other = Must(key.Sign(Bytes("another message")));
  const auto wrong = put("wrong", other);
  EXPECT_NE(
      test::Run({openssl.string(), "pkeyutl", "-verify", "-pubin", "-inkey", spki.string(), "-in",
                 digest.string(), "-sigfile", wrong.string(), "-pkeyopt", "rsa_padding_mode:pkcs1"})
          .status,
      0);
}

TEST_F(OtherPrograms, FingerprintsAreTheOnesOpenSSLAndSshKeygenGive) {
  const auto& pub = keyOf(2048).PublicKey();
  const auto der = put("spki.der", Must(ExportPublicKey(pub, KeyFormat::SpkiDer)));
  const auto hashed = run({openssl.string(), "dgst", "-sha256", "-r", der.string()});
  EXPECT_EQ(hashed.substr(0, 64), Must(Fingerprint(pub)));
  const auto sshKeygen = test::FindProgram("ssh-keygen");
  if (sshKeygen.empty()) REQUIRED_IN_CI("ssh-keygen");
  const auto line = put("key.pub", Must(ExportPublicKey(pub, KeyFormat::OpenSSH)));
  const auto listed = run({sshKeygen.string(), "-l", "-E", "sha256", "-f", line.string()});
  EXPECT_TRUE(listed.starts_with("2048 " + Must(OpenSSHFingerprint(pub)) + " ")) << listed;
}

// Keys that the other programs make import and sign as the library's own.
TEST_F(OtherPrograms, TheirKeysImportAndSignAsOurOwn) {
  const auto pem = dir / "openssl.pem";
  static_cast<void>(run({openssl.string(), "genpkey", "-algorithm", "RSA", "-pkeyopt",
                         "rsa_keygen_bits:2048", "-out", pem.string()}));
  const auto spki = dir / "openssl.pub";
  static_cast<void>(
      run({openssl.string(), "pkey", "-in", pem.string(), "-pubout", "-out", spki.string()}));
  const auto key = Must(ImportPrivateKey(Bytes(test::ReadText(pem)), KeyFormat::Pkcs8Pem));
  const auto pub = Must(ImportPublicKey(Bytes(test::ReadText(spki)), KeyFormat::SpkiPem));
  EXPECT_EQ(pub.N(), key.PublicKey().N());
  const auto message = Bytes("made elsewhere");
  const auto signature = Must(key.Sign(message));
  Must(pub.VerifySignature(message, signature));
  // The same numbers, made here, sign alike.
  const auto ours = Must(KeyFromNumbers(key.PublicKey().N(), key.PublicKey().E(), key.D(),
                                        key.Primes()[0], key.Primes()[1]));
  EXPECT_EQ(Must(ours.Sign(message)), signature);

  const auto sshKeygen = test::FindProgram("ssh-keygen");
  if (sshKeygen.empty()) REQUIRED_IN_CI("ssh-keygen");
  const auto ssh = dir / "id_rsa";
  static_cast<void>(run({sshKeygen.string(), "-q", "-t", "rsa", "-b", "2048", "-m", "PKCS8", "-N",
                         "", "-C", "a comment", "-f", ssh.string()}));
  const auto sshKey = Must(ImportPrivateKey(Bytes(test::ReadText(ssh)), KeyFormat::Pkcs8Pem));
  const auto sshPub =
      Must(ImportPublicKey(Bytes(test::ReadText(dir / "id_rsa.pub")), KeyFormat::OpenSSH));
  EXPECT_EQ(sshPub.N(), sshKey.PublicKey().N());
  Must(sshPub.VerifySignature(message, Must(sshKey.Sign(message))));
}

}  // namespace
}  // namespace quorvane::rsa
