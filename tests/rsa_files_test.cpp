// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa.hpp>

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
using test::keyOf;

// `value` + `delta` in decimal.
std::string BigIntPlus(const BigInt& value, int delta) {
  ossl::Bn sum(BN_dup(BigIntAccess::Get(value)));
  EXPECT_EQ(BN_add_word(sum.get(), static_cast<BN_ULONG>(delta)), 1);
  char* text = BN_bn2dec(sum.get());
  std::string decimal(text);
  OPENSSL_free(text);
  return decimal;
}

class KeyFiles : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path pub = dir / "rsa-key.pub";
  std::filesystem::path priv = dir / "rsa-key";
};

TEST_F(KeyFiles, HoldDecimalLinesWithoutAFinalLineFeed) {
  const auto& key = keyOf(1024);
  const mode_t old = ::umask(022);
  Must(key.WriteTo(pub, priv));
  ::umask(old);
  EXPECT_EQ(ReadText(pub), decimal(key.PublicKey().N()) + "\n65537");
  EXPECT_EQ(ReadText(priv),
            decimal(key.D()) + "\n" + decimal(key.Primes()[0]) + "\n" + decimal(key.Primes()[1]));
  EXPECT_EQ(test::ModeOf(pub), 0644u);
  EXPECT_EQ(test::ModeOf(priv), 0600u);
}

TEST_F(KeyFiles, LoadBackToTheSameNumbersWithoutPrecomputedValues) {
  for (const int bits : {512, 1024, 2048, 1025}) {
    SCOPED_TRACE(bits);
    const auto& key = keyOf(bits);
    Must(key.WriteTo(pub, priv));
    const auto loaded = Must(LoadRSAKeys(pub, priv));
    EXPECT_EQ(loaded.PublicKey().N(), key.PublicKey().N());
    EXPECT_EQ(loaded.PublicKey().E(), key.PublicKey().E());
    EXPECT_EQ(loaded.D(), key.D());
    EXPECT_EQ(loaded.Primes(), key.Primes());
    EXPECT_FALSE(loaded.Precomputed().has_value());
    const auto publicOnly = Must(LoadRSAPubKey(pub));
    EXPECT_EQ(publicOnly.N(), key.PublicKey().N());
    if (bits < 600) continue;  // too short to sign
    const auto message = Bytes("signed before and after the files");
    const auto fresh = Must(key.Sign(message));
    const auto again = Must(loaded.Sign(message));
    EXPECT_EQ(fresh, again);
    Must(publicOnly.VerifySignature(message, again));
    Must(key.PublicKey().VerifySignature(message, again));
  }
}

TEST_F(KeyFiles, PrivateFileFailureWritesNothingAndPublicFailureKeepsThePrivateFile) {
  const auto& key = keyOf(1024);
  const auto noDir = dir / "missing" / "rsa-key";
  const auto failed = key.WriteTo(pub, noDir);
  ExpectError(failed, ErrorKind::FileSystem,
              "open " + noDir.string() + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(pub));

  const auto publicFailed = key.WriteTo(dir / "missing" / "rsa-key.pub", priv);
  ExpectError(publicFailed, ErrorKind::FileSystem,
              "open " + (dir / "missing" / "rsa-key.pub").string() + ": No such file or directory");
  EXPECT_TRUE(std::filesystem::exists(priv));
}

TEST_F(KeyFiles, LoadingFollowsTheLineRules) {
  const auto& key = keyOf(1024);
  const std::string n = decimal(key.PublicKey().N());
  const std::string d = decimal(key.D());
  const std::string p = decimal(key.Primes()[0]);
  const std::string q = decimal(key.Primes()[1]);
  const std::string pubPath = pub.string();
  const std::string privPath = priv.string();
  struct Case {
    const char* name;
    std::string publicText;
    std::string privateText;
    std::string error;  // empty: loads
    std::size_t primes = 2;
  };
  const Case cases[] = {
      {"as written", n + "\n65537", d + "\n" + p + "\n" + q, ""},
      {"final line feed on the public file", n + "\n65537\n", d + "\n" + p + "\n" + q, ""},
      {"lines after the second ignored", n + "\n65537\nanything", d + "\n" + p + "\n" + q, ""},
      {"signs accepted", "+" + n + "\n+65537", "+" + d + "\n+" + p + "\n" + q, ""},
      {"one-line private file", n + "\n65537", d, "", 0},
      {"three primes", n + "\n65537", d + "\n" + p + "\n" + q + "\n3", "", 3},
      {"CRLF public file", n + "\r\n65537\r\n", d,
       "load " + pubPath + ": line 1: not a decimal integer"},
      {"no second line", n, d,
       "load " + pubPath + ": line 2: missing: no public exponent after the modulus"},
      {"empty public file", "", d, "load " + pubPath + ": line 1: not a decimal integer"},
      {"empty exponent line", n + "\n", d,
       "load " + pubPath + ": line 2: ParseInt64: parsing \"\": invalid syntax"},
      {"exponent not a number", n + "\nabc", d,
       "load " + pubPath + ": line 2: ParseInt64: parsing \"abc\": invalid syntax"},
      {"exponent out of range", n + "\n9223372036854775808", d,
       "load " + pubPath +
           ": line 2: ParseInt64: parsing \"9223372036854775808\": value out of range"},
      {"exponent with CR", n + "\n65537\r", d,
       "load " + pubPath + ": line 2: ParseInt64: parsing \"65537\\r\": invalid syntax"},
      {"private final line feed", n + "\n65537", d + "\n" + p + "\n" + q + "\n",
       "load " + privPath + ": line 4: not a decimal integer"},
      {"private junk", n + "\n65537", d + "x",
       "load " + privPath + ": line 1: not a decimal integer"},
      {"huge modulus", std::string(5000, '7') + "\n65537", d,
       "load " + pubPath + ": line 1: number too large for an RSA key (over 16384 bits)"},
      // No message may quote a private number or copy a huge line.
      {"paths swapped", d + "\n" + p + "\n" + q, n + "\n65537",
       "load " + pubPath + ": line 2: ParseInt64: parsing a " + std::to_string(p.size()) +
           "-digit number: value out of range"},
      {"100000-digit exponent", n + "\n" + std::string(100000, '9'), d,
       "load " + pubPath +
           ": line 2: ParseInt64: parsing a 100000-digit number: value out of range"},
      {"long junk exponent", n + "\n" + std::string(50, 'z'), d,
       "load " + pubPath + ": line 2: ParseInt64: parsing \"" + std::string(40, 'z') +
           "\"...: invalid syntax"},
      {"a control character in the exponent", n + "\n" + std::string(39, 'y') + "\x1b" + "zz", d,
       "load " + pubPath +
           ": line 2: ParseInt64: parsing a 42-byte unprintable text: invalid syntax"},
      // A Triple-DES key file that starts with a digit and a line feed.
      {"key bytes as the public key", std::string("7\n\xc1\x9e!\x05q\xfe\x80\x7fZ\x02", 12), d,
       "load " + pubPath +
           ": line 2: ParseInt64: parsing a 10-byte unprintable text: invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(pub, c.publicText);
    WriteText(priv, c.privateText);
    const auto loaded = LoadRSAKeys(pub, priv);
    if (c.error.empty()) {
      const auto fine = Must(loaded);
      EXPECT_EQ(fine.Primes().size(), c.primes);
      EXPECT_EQ(fine.PublicKey().N(), key.PublicKey().N());
    } else {
      // A file that is no key file, whatever is wrong with it.
      ExpectError(loaded, ErrorKind::InvalidKey, c.error);
    }
  }
}

TEST_F(KeyFiles, ValidateRefusesAPairThatIsNotOneKey) {
  const auto& key = keyOf(1024);
  const auto& other = keyOf(1025);
  const auto otherPriv = dir / "other";
  Must(key.WriteTo(pub, priv));
  Must(other.WriteTo(dir / "other.pub", otherPriv));
  const std::string d = decimal(key.D());
  const std::string p = decimal(key.Primes()[0]);
  const std::string q = decimal(key.Primes()[1]);
  struct Case {
    const char* name;
    std::string privateText;
    bool valid;
  };
  const Case cases[] = {
      {"the pair as written", ReadText(priv), true},
      {"another key's private file", ReadText(otherPriv), false},
      {"D off by two", BigIntPlus(key.D(), 2) + "\n" + p + "\n" + q, false},
      {"primes swapped", d + "\n" + q + "\n" + p, true},
      {"a prime of another key", d + "\n" + p + "\n" + decimal(other.Primes()[1]), false},
      {"D alone", d, true},
      {"another key's D alone", decimal(other.D()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(priv, c.privateText);
    const auto loaded = Must(LoadRSAKeys(pub, priv));  // loading checks nothing
    const auto valid = loaded.Validate();
    EXPECT_EQ(valid.has_value(), c.valid) << (valid ? "valid" : valid.error().message());
  }
  Must(key.Validate());
}
TEST_F(KeyFiles, PublicFileErrorsComeFirst) {
  const auto bothMissing = LoadRSAKeys(pub, priv);
  ExpectError(bothMissing, ErrorKind::FileSystem,
              "open " + pub.string() + ": No such file or directory");
  WriteText(pub, "7\n3");
  const auto privateMissing = LoadRSAKeys(pub, priv);
  ExpectError(privateMissing, ErrorKind::FileSystem,
              "open " + priv.string() + ": No such file or directory");
}

// What loading gave, as text across the process boundary: the kind, the errno and the message.
std::string loadRsa(const std::string& path) {
  const auto key = LoadRSAKeys(path + ".pub", path);
  if (key) return "loaded";
  return std::string(KindName(key.error().kind())) + ' ' + std::to_string(key.error().errnum()) +
         ' ' + key.error().message();
}

// As a user without root's power over file modes.
TEST(LoadRSAKeys, AnUnreadablePrivateFileGivesTheSystemsReason) {
  TempDir dir;
  test::GiveToUnprivileged(dir.path(), 0755);
  const auto rsaKey = dir / "rsa-key";
  WriteText(dir / "rsa-key.pub", "3233\n17");
  WriteText(rsaKey, "2753\n61\n53");
  test::GiveToUnprivileged(rsaKey, 0000);
  EXPECT_EQ(
      test::RunUnprivileged(&loadRsa, rsaKey.string()),
      "file system " + std::to_string(EACCES) + " open " + rsaKey.string() + ": Permission denied");
}

TEST_F(KeyFiles, HugeFilesAreRefusedWithAnError) {
  const std::string huge(std::size_t{30} << 20, '7');  // 30 MiB
  WriteText(pub, huge + "\n65537");
  WriteText(priv, huge);
  WriteText(dir / "small.pub", "15\n65537");
  const auto tooLarge = [](const std::filesystem::path& path) {
    return "read " + path.string() + ": too large for a key file (over 1048576 bytes)";
  };
  ExpectError(LoadRSAPubKey(pub), ErrorKind::InvalidKey, tooLarge(pub));
  ExpectError(LoadRSAKeys(dir / "small.pub", priv), ErrorKind::InvalidKey, tooLarge(priv));
}

}  // namespace
}  // namespace quorvane::rsa
