// SPDX-License-Identifier: Apache-2.0
// The C interface against the C++ API it wraps: the same messages for the same failures, the
// same signatures, each side's files loaded by the other; and allocation failures turned into
// QV_ERROR_OUT_OF_MEMORY.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_formats.hpp>
#include <quorvane/quorvane.h>  // first: the header stands alone in C++

#include "failing_new.hpp"
#include "helpers.hpp"

// Allocations of at least this many bytes on this thread throw, to reach the interface's
// out-of-memory path; SIZE_MAX lets everything through.
namespace {
// Thread-local, so a lowered limit does not disturb other threads. A test lowers it just around
// the calls under test and puts SIZE_MAX back before its checks, since googletest allocates as
// well.
thread_local std::size_t failFrom = SIZE_MAX;
}  // namespace

// The comparison is inclusive: with a limit of 1 each request for one byte or more fails, and with
// SIZE_MAX just a request for exactly SIZE_MAX bytes would.
bool quorvane::test::AllocationFails(std::size_t size) noexcept {
  return size >= failFrom;
}

namespace quorvane {
namespace {

using test::Bytes;
using test::Must;
using test::TempDir;

// A C call's outcome: its code and this thread's message.
struct Outcome {
  int code;
  // Held as a copy, so that a later C call on this thread cannot change it.
  std::string message;
};

// The C call is made while the argument is evaluated, so the message read here is the one that
// call left. Success gives an empty text without asking for the last error, which may belong to an
// earlier call.
Outcome outcome(int code) {
  return {code, code == QV_OK ? "" : qv_last_error()};
}

// The C++ outcome: no error, or the error's text.
template <class T>
std::optional<std::string> outcomeOf(const Result<T>& result) {
  // Success is an empty optional and not an empty string, so a caller can tell it from a failure
  // whose message is empty.
  if (result) return std::nullopt;
  return result.error().message();
}

// googletest builds a new fixture object for each test, so every test works with a TempDir of its
// own and file names may repeat between tests.
struct CApi : testing::Test {
  TempDir dir;
  // Returns a string by value. The C calls take c_str() of that temporary, which lives until the
  // end of the full expression and so for the whole call.
  std::string path(const char* name) const { return (dir / name).string(); }

  // Signs through the C interface and returns just the signature's bytes. The check is an EXPECT
  // because an ASSERT returns without a value and cannot stand in a function that returns a
  // vector.
  static std::vector<std::uint8_t> sign(const qv_rsa_key* key, std::span<const std::uint8_t> m) {
    std::vector<std::uint8_t> signature(2048);
    // Goes in as the buffer's capacity and comes back as the signature's length. The largest key
    // used here has 2048 bits, whose signature takes 256 bytes, so 2048 bytes are ample.
    std::size_t size = signature.size();
    EXPECT_EQ(qv_rsa_sign(key, m.data(), m.size(), signature.data(), &size), QV_OK)
        << qv_last_error();
    signature.resize(size);
    return signature;
  }
};

// Every case makes one mistake twice, once through the C interface and once through the C++ API,
// and compares the two messages. The files below are prepared so that a load, or a later use of
// the loaded key, fails for one known reason.
TEST_F(CApi, FailuresCarryTheMessagesOfTheCxxApi) {
  auto generated = rsa::GenRSAKeys(1024);
  // 512 bits is accepted for generating a key, but its 64-byte modulus is too small for signing,
  // which a case below relies on.
  auto small = rsa::GenRSAKeys(512);
  ASSERT_TRUE(generated && small);
  ASSERT_TRUE(generated->WriteTo(path("rsa-key.pub"), path("rsa-key")));
  ASSERT_TRUE(small->WriteTo(path("small.pub"), path("small")));
  // One byte short of a full key. Loading it succeeds, as the setup asserts, and the length is
  // refused when the key is used to encrypt or decrypt.
  test::WriteText(dir / "des-23", std::string(23, 'k'));
  test::WriteText(dir / "des-24", "0123456789abcdefghijklmn");
  // The carriage return before the line feed becomes part of the modulus line, where it is not a
  // digit, so the file must be refused and not quietly trimmed.
  test::WriteText(dir / "crlf.pub", Must(generated->PublicKey().N().ToDecimal()) + "\r\n65537");
  test::WriteText(dir / "junk", "12x");
  // A modulus of 0 is well-formed text and loads; the refusal comes when a signature is verified
  // under it.
  test::WriteText(dir / "zero.pub", "0\n65537");
  test::WriteText(dir / "no-exponent.pub", "12345");
  const auto message = Bytes("message");
  // Cut to three lengths below: 7 bytes are less than the 8-byte IV, 8 bytes are an IV with no
  // text after it, and all 12 are an IV followed by half a block.
  const std::vector<std::uint8_t> twelve(12, 1);
  // The last decrypted byte of these under des-24 asks for more padding than there is.
  const std::vector<std::uint8_t> ciphered(24, 0x5a);

  // Both sides are stored as closures, so nothing runs until the loop calls it, and the fixtures
  // they capture by reference must outlive the table.
  struct Case {
    const char* name;
    int code;  // of the C call
    std::function<int()> c;
    std::function<std::optional<std::string>()> cxx;
  };
  // Shared by the cases and far larger than any output they could give, so that a short buffer
  // cannot be the reason for a failure.
  std::vector<std::uint8_t> out(4096);
  std::size_t outLen = 0;
  // The length is both input and output, so a call may leave another value in it. Setting it back
  // to the full capacity on each use keeps one case from shrinking the buffer of the next.
  const auto sized = [&]() -> std::size_t* {
    outLen = out.size();
    return &outLen;
  };
  // The C++ side loads the same files as the C handles, so both sides work from identical key
  // bytes.
  const auto desKey = [&](const char* name) { return Must(des::LoadDESKey(dir / name)); };
  const auto rsaPair = [&](const char* pub, const char* priv) {
    return Must(rsa::LoadRSAKeys(dir / pub, dir / priv));
  };
  // C handles that each case uses; freed at the end.
  qv_des_key* des23 = nullptr;
  qv_des_key* des24 = nullptr;
  qv_rsa_key* smallKey = nullptr;
  qv_rsa_key* mismatched = nullptr;
  qv_rsa_pubkey* zero = nullptr;
  qv_rsa_pubkey* good = nullptr;
  ASSERT_EQ(qv_des_load(path("des-23").c_str(), &des23), QV_OK);
  ASSERT_EQ(qv_des_load(path("des-24").c_str(), &des24), QV_OK);
  ASSERT_EQ(qv_rsa_load(path("small.pub").c_str(), path("small").c_str(), &smallKey), QV_OK);
  // The public half of one key and the private half of another. Loading does not compare them, so
  // this succeeds, and qv_rsa_validate is what must report the mismatch.
  ASSERT_EQ(qv_rsa_load(path("rsa-key.pub").c_str(), path("small").c_str(), &mismatched), QV_OK);
  ASSERT_EQ(qv_rsa_pubkey_load(path("zero.pub").c_str(), &zero), QV_OK);
  ASSERT_EQ(qv_rsa_pubkey_load(path("rsa-key.pub").c_str(), &good), QV_OK);
  const auto signature = generated->Sign(message);
  ASSERT_TRUE(signature);
  auto flipped = *signature;
  // One changed bit keeps the signature's length right, so it is turned down for its value and not
  // for its size.
  flipped[3] ^= 1;

  const std::vector<Case> cases = {
      {"load a missing key file", QV_ERROR_FILE_SYSTEM,
       [&] {
         qv_des_key* k = nullptr;
         return qv_des_load(path("missing").c_str(), &k);
       },
       [&] { return outcomeOf(des::LoadDESKey(dir / "missing")); }},
      {"write into a missing directory", QV_ERROR_FILE_SYSTEM,
       [&] { return qv_des_write(des24, path("missing/des-key").c_str()); },
       [&] { return outcomeOf(desKey("des-24").WriteTo(dir / "missing/des-key")); }},
      {"encrypt with 23 bytes", QV_ERROR_INVALID_KEY,
       [&] { return qv_des_encrypt(des23, message.data(), message.size(), out.data(), sized()); },
       [&] { return outcomeOf(desKey("des-23").Crypt(message)); }},
      {"decrypt with 23 bytes", QV_ERROR_INVALID_KEY,
       [&] { return qv_des_decrypt(des23, twelve.data(), 7, out.data(), sized()); },
       [&] { return outcomeOf(desKey("des-23").Decrypt(std::span(twelve).first(7))); }},
      {"decrypt 7 bytes", QV_ERROR_INVALID_ARGUMENT,
       [&] { return qv_des_decrypt(des24, twelve.data(), 7, out.data(), sized()); },
       [&] { return outcomeOf(desKey("des-24").Decrypt(std::span(twelve).first(7))); }},
      {"decrypt 12 bytes", QV_ERROR_INVALID_ARGUMENT,
       [&] { return qv_des_decrypt(des24, twelve.data(), 12, out.data(), sized()); },
       [&] { return outcomeOf(desKey("des-24").Decrypt(twelve)); }},
      {"decrypt an IV alone", QV_ERROR_INVALID_ARGUMENT,
       [&] { return qv_des_decrypt(des24, twelve.data(), 8, out.data(), sized()); },
       [&] { return outcomeOf(desKey("des-24").Decrypt(std::span(twelve).first(8))); }},
      {"decrypt to a padding count past the text", QV_ERROR_INVALID_ARGUMENT,
       [&] { return qv_des_decrypt(des24, ciphered.data(), ciphered.size(), out.data(), sized()); },
       [&] { return outcomeOf(desKey("des-24").Decrypt(ciphered)); }},
      {"generate 511 bits", QV_ERROR_INVALID_ARGUMENT,
       [&] {
         // One bit below the 512 that the setup generates successfully, so this tests the edge of
         // the accepted range.
         qv_rsa_key* k = nullptr;
         return qv_rsa_generate(511, &k);
       },
       [&] { return outcomeOf(rsa::GenRSAKeys(511)); }},
      {"load a pair without its public file", QV_ERROR_FILE_SYSTEM,
       [&] {
         qv_rsa_key* k = nullptr;
         return qv_rsa_load(path("missing").c_str(), path("rsa-key").c_str(), &k);
       },
       [&] { return outcomeOf(rsa::LoadRSAKeys(dir / "missing", dir / "rsa-key")); }},
      {"load a pair with a junk private file", QV_ERROR_INVALID_KEY,
       [&] {
         // The public file is good and the private one holds "12x", so the private half alone can
         // be the cause.
         qv_rsa_key* k = nullptr;
         return qv_rsa_load(path("rsa-key.pub").c_str(), path("junk").c_str(), &k);
       },
       [&] { return outcomeOf(rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "junk")); }},
      {"load a public file with CR LF", QV_ERROR_INVALID_KEY,
       [&] {
         qv_rsa_pubkey* k = nullptr;
         return qv_rsa_pubkey_load(path("crlf.pub").c_str(), &k);
       },
       [&] { return outcomeOf(rsa::LoadRSAPubKey(dir / "crlf.pub")); }},
      {"load a public file without E", QV_ERROR_INVALID_KEY,
       [&] {
         qv_rsa_pubkey* k = nullptr;
         return qv_rsa_pubkey_load(path("no-exponent.pub").c_str(), &k);
       },
       [&] { return outcomeOf(rsa::LoadRSAPubKey(dir / "no-exponent.pub")); }},
      {"write a pair into a missing directory", QV_ERROR_FILE_SYSTEM,
       [&] {
         return qv_rsa_write(smallKey, path("missing/k.pub").c_str(), path("missing/k").c_str());
       },
       [&] {
         return outcomeOf(
             rsaPair("small.pub", "small").WriteTo(dir / "missing/k.pub", dir / "missing/k"));
       }},
      {"write a public key into a missing directory", QV_ERROR_FILE_SYSTEM,
       [&] { return qv_rsa_pubkey_write(good, path("missing/k.pub").c_str()); },
       [&] { return outcomeOf(generated->PublicKey().WriteTo(dir / "missing/k.pub")); }},
      {"sign with 64 bytes of modulus", QV_ERROR_INVALID_KEY,
       [&] { return qv_rsa_sign(smallKey, message.data(), message.size(), out.data(), sized()); },
       [&] { return outcomeOf(rsaPair("small.pub", "small").Sign(message)); }},
      {"validate halves of two keys", QV_ERROR_INVALID_KEY,
       [&] { return qv_rsa_validate(mismatched); },
       [&] { return outcomeOf(rsaPair("rsa-key.pub", "small").Validate()); }},
      {"verify under a modulus of 0", QV_ERROR_INVALID_KEY,
       [&] {
         // The signature is a genuine one from the generated key, which leaves the zero modulus as
         // the thing to be refused.
         return qv_rsa_pubkey_verify(zero, message.data(), message.size(), signature->data(),
                                     signature->size());
       },
       [&] {
         return outcomeOf(
             Must(rsa::LoadRSAPubKey(dir / "zero.pub")).VerifySignature(message, *signature));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The C++ side runs first, so that nothing it does comes between the C call and the reading of
    // that call's message.
    const auto expected = c.cxx();
    // A C++ call that succeeded would leave no message to compare with, so the case stops here
    // instead of passing on an empty text.
    ASSERT_TRUE(expected);
    const Outcome got = outcome(c.c());
    EXPECT_EQ(got.code, c.code) << qv_status_text(got.code);
    EXPECT_EQ(got.message, expected.value_or(""));
    // The errno and the path come with a file-system failure only.
    EXPECT_EQ(qv_last_errno() != 0, c.code == QV_ERROR_FILE_SYSTEM);
    EXPECT_EQ(std::string(qv_last_path()).empty(), c.code != QV_ERROR_FILE_SYSTEM);
  }

  // A signature that does not verify has a code of its own and the C++ message.
  const auto bad = generated->PublicKey().VerifySignature(message, flipped);
  // Has to hold before error() is read below, since a successful result carries no error.
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      qv_rsa_pubkey_verify(good, message.data(), message.size(), flipped.data(), flipped.size()),
      QV_ERROR_INVALID_SIGNATURE);
  EXPECT_EQ(qv_last_error(), bad.error().message());

  qv_des_free(des23);
  qv_des_free(des24);
  qv_rsa_free(smallKey);
  qv_rsa_free(mismatched);
  qv_rsa_pubkey_free(zero);
  qv_rsa_pubkey_free(good);
}

// Equal bytes can be expected because a signature here depends on the key and the message alone;
// with a random salt in it, two signatures of one message would differ. Keys travel in both
// directions, so each side signs with files the other wrote.
TEST_F(CApi, SignaturesAreTheCxxApisByteForByte) {
  // The empty message may reach the C call as a null pointer with a length of 0, as an empty
  // vector's data() is allowed to be null; signing it must still work.
  const auto messages = {Bytes(""), Bytes("m"), std::vector<std::uint8_t>(1000, 0xee)};
  for (const int bits : {1024, 2048}) {
    SCOPED_TRACE(bits);
    // A key the C++ library made and wrote, through the interface.
    const auto made = rsa::GenRSAKeys(bits);
    ASSERT_TRUE(made);
    // The second round writes 2048-bit keys over the 1024-bit files of the first, so this also
    // depends on WriteTo replacing files that exist.
    ASSERT_TRUE(made->WriteTo(dir / "cxx.pub", dir / "cxx"));
    qv_rsa_key* loaded = nullptr;
    ASSERT_EQ(qv_rsa_load(path("cxx.pub").c_str(), path("cxx").c_str(), &loaded), QV_OK);
    // A key the interface made and wrote, through the C++ library.
    qv_rsa_key* generated = nullptr;
    ASSERT_EQ(qv_rsa_generate(bits, &generated), QV_OK);
    ASSERT_EQ(qv_rsa_write(generated, path("c.pub").c_str(), path("c").c_str()), QV_OK);
    const auto back = rsa::LoadRSAKeys(dir / "c.pub", dir / "c");
    ASSERT_TRUE(back);
    for (const auto& message : messages) {
      const auto cxxMade = made->Sign(message);
      const auto cxxBack = back->Sign(message);
      ASSERT_TRUE(cxxMade && cxxBack);
      // The key made in C++ signs in C, and the line below does the reverse: the handle that
      // generated a key must agree with the C++ object loaded from its files.
      EXPECT_EQ(sign(loaded, message), *cxxMade);
      EXPECT_EQ(sign(generated, message), *cxxBack);
    }
    qv_rsa_free(loaded);
    qv_rsa_free(generated);
  }
}

TEST_F(CApi, FilesWrittenThroughTheInterfaceLoadInTheCxxLibrary) {
  qv_des_key* des = nullptr;
  qv_rsa_key* rsa = nullptr;
  qv_rsa_pubkey* pub = nullptr;
  ASSERT_EQ(qv_des_generate(&des), QV_OK);
  ASSERT_EQ(qv_rsa_generate(1024, &rsa), QV_OK);
  // A handle of its own, freed separately from the pair it was taken from.
  ASSERT_EQ(qv_rsa_public_key(rsa, &pub), QV_OK);
  ASSERT_EQ(qv_des_write(des, path("des-key").c_str()), QV_OK);
  ASSERT_EQ(qv_rsa_write(rsa, path("rsa-key.pub").c_str(), path("rsa-key").c_str()), QV_OK);
  ASSERT_EQ(qv_rsa_pubkey_write(pub, path("copy.pub").c_str()), QV_OK);
  // Files with secret key material are readable and writable by the owner alone, while the public
  // key file can be read by everyone.
  EXPECT_EQ(test::ModeOf(dir / "des-key"), 0600);
  EXPECT_EQ(test::ModeOf(dir / "rsa-key"), 0600);
  EXPECT_EQ(test::ModeOf(dir / "copy.pub"), 0644);
  // A public key written alone must give the same bytes as the public half written along with its
  // pair.
  EXPECT_EQ(test::ReadText(dir / "copy.pub"), test::ReadText(dir / "rsa-key.pub"));

  // The C++ library decrypts what the interface encrypted, and the other way round.
  const auto desKey = des::LoadDESKey(dir / "des-key");
  ASSERT_TRUE(desKey);
  EXPECT_EQ(desKey->Bytes().size(), des::kKeySize);
  const auto clear = Bytes("twenty bytes of text");
  // Exactly the expected size: an 8-byte IV, then 20 bytes of text padded by 4 to three blocks of
  // 8, so 8 + 24 = 32. The vector is decrypted whole below without being resized, so a wrong
  // number here would fail the test.
  std::vector<std::uint8_t> ciphered(32);
  std::size_t size = ciphered.size();
  ASSERT_EQ(qv_des_encrypt(des, clear.data(), clear.size(), ciphered.data(), &size), QV_OK);
  const auto decrypted = desKey->Decrypt(ciphered);
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(test::Plain(*decrypted), clear);
  const auto again = desKey->Crypt(clear);
  ASSERT_TRUE(again);
  // Padding and the IV make the ciphertext longer than its text, so its size is enough for the
  // result. The call then sets size to the real length, 20, and the vector is cut to that.
  std::vector<std::uint8_t> back(again->size());
  size = back.size();
  ASSERT_EQ(qv_des_decrypt(des, again->data(), again->size(), back.data(), &size), QV_OK);
  back.resize(size);
  EXPECT_EQ(back, clear);

  // The numbers the interface reports are the file's, and the pair is one key.
  const auto pair = rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "rsa-key");
  ASSERT_TRUE(pair);
  EXPECT_TRUE(pair->Validate());
  std::size_t bits = 0;
  std::int64_t e = 0;
  // A 1024-bit modulus has at most 309 decimal digits, so 400 characters hold it with its
  // terminator. The fill of 'x' makes a missing terminator show, as a zeroed buffer would hide it.
  std::string modulus(400, 'x');
  size = modulus.size();
  ASSERT_EQ(qv_rsa_pubkey_bits(pub, &bits), QV_OK);
  ASSERT_EQ(qv_rsa_pubkey_exponent(pub, &e), QV_OK);
  ASSERT_EQ(qv_rsa_pubkey_modulus(pub, modulus.data(), &size), QV_OK);
  EXPECT_EQ(bits, static_cast<std::size_t>(pair->PublicKey().N().BitLength()));
  EXPECT_EQ(e, pair->PublicKey().E());
  const auto text = Must(pair->PublicKey().N().ToDecimal());
  // The reported size counts the closing NUL, so the expected text gets one appended and the
  // length is the number of digits plus 1.
  EXPECT_EQ(modulus.substr(0, size), std::string(text.view()) + '\0');
  EXPECT_EQ(size, text.size() + 1);

  qv_rsa_pubkey_free(pub);
  qv_rsa_free(rsa);
  qv_des_free(des);
}

// A host program's OpenSSL error queue, the same before and after every kind of call, failed
// ones included: nothing of the library's is left on it, the host's entry is still there, and
// a failure reads the library's own entries, not the host's.
TEST_F(CApi, CallsLeaveTheHostsOpenSSLErrorQueueAsTheyFoundIt) {
  const auto key = Must(rsa::GenRSAKeys(1024));
  Must(key.WriteTo(dir / "rsa-key.pub", dir / "rsa-key"));
  const auto desKey = Must(des::GenDESKey());
  Must(desKey.WriteTo(dir / "des-key"));
  const auto message = Bytes("message");
  const auto signature = Must(key.Sign(message));
  // With all bits set, a number of N's byte length cannot be below N, whatever key was generated.
  const std::vector<std::uint8_t> aboveN(signature.size(), 0xFF);  // OpenSSL refuses it
  const auto ciphered = Must(desKey.Crypt(message));
  // Under this key the last decrypted byte of these asks for more padding than there is.
  const des::DESKey fixedKey(Bytes("0123456789abcdefghijklmn"));
  const std::vector<std::uint8_t> badPadding(24, 0x5a);
  qv_des_key* des = nullptr;
  qv_rsa_key* rsaKey = nullptr;
  qv_rsa_pubkey* pub = nullptr;
  ASSERT_EQ(qv_des_load(path("des-key").c_str(), &des), QV_OK);
  // The same 24 bytes as fixedKey, so the C handle loaded from this file meets the same padding
  // failure as the C++ object.
  test::WriteText(dir / "fixed-des-key", "0123456789abcdefghijklmn");
  qv_des_key* fixed = nullptr;
  ASSERT_EQ(qv_des_load(path("fixed-des-key").c_str(), &fixed), QV_OK);
  ASSERT_EQ(qv_rsa_load(path("rsa-key.pub").c_str(), path("rsa-key").c_str(), &rsaKey), QV_OK);
  ASSERT_EQ(qv_rsa_public_key(rsaKey, &pub), QV_OK);
  std::vector<std::uint8_t> out(4096);
  std::size_t outLen = 0;
  const auto sized = [&]() -> std::size_t* {
    outLen = out.size();
    return &outLen;
  };
  // Generic because each C++ call returns a different Result type. All failures become QV_ERROR,
  // so the C++ rows that use it tell success from failure and no more.
  const auto codeOf = [](const auto& result) { return result ? QV_OK : QV_ERROR; };
  // The key in other formats, and inputs that OpenSSL's decoders refuse, which queue entries.
  using rsa::KeyFormat;
  const auto passphrase = Bytes("passphrase");
  const auto wrongPassphrase = Bytes("wrong");
  rsa::PrivateExport withPassphrase;
  withPassphrase.passphrase = passphrase;
  const auto encrypted = Must(rsa::ExportPrivateKey(key, KeyFormat::Pkcs8Der, withPassphrase));
  // The BEGIN and END lines are well formed, but the 12 base64 characters between them give 9
  // bytes, too few for a public key. The failure therefore comes while the contents are decoded.
  const auto damagedPem =
      Bytes("-----BEGIN PUBLIC KEY-----\nMIIBCgKCAQEA\n-----END PUBLIC KEY-----\n");
  const auto publicText = test::ReadText(dir / "rsa-key.pub");
  const auto privateText = test::ReadText(dir / "rsa-key");
  // Any bytes of the right length will do: SignDigest is given a finished digest and has no
  // message to compare it with.
  const std::vector<std::uint8_t> digest(rsa::kDigestSize, 0x11);
  const auto digestSignature = Must(key.SignDigest(digest));
  // The file holds the same text as message, which lets the file and stream calls below verify the
  // signature made from memory.
  test::WriteText(dir / "message", "message");
  // Big-endian numbers for the C calls that build keys from them.
  const auto bigEndian = [](const rsa::BigInt& value) {
    BIGNUM* number = nullptr;
    std::vector<std::uint8_t> bytes;
    if (BN_dec2bn(&number, std::string(Must(value.ToDecimal()).view()).c_str()) != 0) {
      // BN_num_bytes gives the length without leading zeros, and BN_bn2bin writes exactly that
      // many bytes, so the vector must have its size first.
      bytes.resize(static_cast<std::size_t>(BN_num_bytes(number)));
      BN_bn2bin(number, bytes.data());
    }
    BN_free(number);
    return bytes;
  };
  const auto nBytes = bigEndian(key.PublicKey().N());
  const auto dBytes = bigEndian(key.D());
  // The primes keep the order of Primes(), and the calls below pass them in that order as well.
  const auto pBytes = bigEndian(key.Primes()[0]);
  const auto qBytes = bigEndian(key.Primes()[1]);
  rsa::PrivateExport unencrypted;
  // States outright that the key is to leave without encryption, as QV_EXPORT_UNENCRYPTED does
  // beside a null passphrase in the C calls.
  unencrypted.unencrypted = true;
  // Runs a call on a descriptor of the message file.
  const auto onMessage = [&](const std::function<int(int)>& call) {
    // Opened anew for each call, so that reading starts at offset 0 even after an earlier call has
    // read to the end of the file. It is closed here too, so the call must leave it open.
    const int fd = ::open(path("message").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int code = call(fd);
    ::close(fd);
    return code;
  };
  // Each call with the code it must give, so that the ones that fail fail for their own reason.
  struct Case {
    const char* name;
    std::function<int()> call;
    int code;
  };
  // The cases run in this order and share the directory. Those that write use names such as w,
  // c.pub and p.pub, not rsa-key or des-key, so later loads still read the original files; "x"
  // must stay unwritten for the missing-file case.
  const std::vector<Case> cases = {
      {"C++ GenDESKey", [&] { return codeOf(des::GenDESKey()); }, QV_OK},
      {"C++ LoadDESKey, missing", [&] { return codeOf(des::LoadDESKey(dir / "x")); }, QV_ERROR},
      {"C++ Crypt", [&] { return codeOf(desKey.Crypt(message)); }, QV_OK},
      {"C++ Decrypt", [&] { return codeOf(desKey.Decrypt(ciphered)); }, QV_OK},
      {"C++ Decrypt, bad padding", [&] { return codeOf(fixedKey.Decrypt(badPadding)); }, QV_ERROR},
      {"C++ GenRSAKeys", [&] { return codeOf(rsa::GenRSAKeys(512)); }, QV_OK},
      {"C++ LoadRSAKeys",
       [&] { return codeOf(rsa::LoadRSAKeys(dir / "rsa-key.pub", dir / "rsa-key")); }, QV_OK},
      {"C++ LoadRSAPubKey", [&] { return codeOf(rsa::LoadRSAPubKey(dir / "rsa-key.pub")); }, QV_OK},
      {"C++ Sign", [&] { return codeOf(key.Sign(message)); }, QV_OK},
      {"C++ Validate", [&] { return codeOf(key.Validate()); }, QV_OK},
      {"C++ VerifySignature",
       [&] { return codeOf(key.PublicKey().VerifySignature(message, signature)); }, QV_OK},
      {"C++ VerifySignature, above N",
       [&] {
         // Does not go through codeOf, because the kind of error matters: a signature OpenSSL
         // refuses to process must still be reported as invalid and not as some other failure.
         const auto verified = key.PublicKey().VerifySignature(message, aboveN);
         return verified ? QV_OK
                : verified.error().kind() == ErrorKind::InvalidSignature
                    ? QV_ERROR_INVALID_SIGNATURE
                    : QV_ERROR;
       },
       QV_ERROR_INVALID_SIGNATURE},
      {"C++ WriteTo", [&] { return codeOf(key.WriteTo(dir / "w.pub", dir / "w")); }, QV_OK},
      {"C++ decimal text",
       [&] { return codeOf(rsa::BigInt::FromDecimal(Must(key.D().ToDecimal()).view())); }, QV_OK},
      {"C++ ExportPublicKey",
       [&] { return codeOf(rsa::ExportPublicKey(key.PublicKey(), KeyFormat::SpkiPem)); }, QV_OK},
      {"C++ ExportPrivateKey",
       [&] { return codeOf(rsa::ExportPrivateKey(key, KeyFormat::Pkcs8Pem, unencrypted)); }, QV_OK},
      {"C++ WritePublicKeyAs",
       [&] {
         return codeOf(rsa::WritePublicKeyAs(key.PublicKey(), KeyFormat::OpenSSH, dir / "o.pub"));
       },
       QV_OK},
      {"C++ WritePrivateKeyAs",
       [&] {
         return codeOf(
             rsa::WritePrivateKeyAs(key, KeyFormat::Jwk, unencrypted, dir / "private.jwk"));
       },
       QV_OK},
      {"C++ WritePublicKeyFile",
       [&] {
         return codeOf(
             rsa::WritePublicKeyFile(key.PublicKey(), dir / "f.pub", rsa::WriteMode::Replace));
       },
       QV_OK},
      {"C++ WriteKeyFiles",
       [&] {
         return codeOf(rsa::WriteKeyFiles(key, dir / "k.pub", dir / "k", rsa::WriteMode::Replace));
       },
       QV_OK},
      {"C++ ImportPublicKey",
       [&] {
         // The export happens inside the call, so both halves of the round trip run before the
         // queue is checked.
         const auto pem = Must(rsa::ExportPublicKey(key.PublicKey(), KeyFormat::SpkiPem));
         return codeOf(rsa::ImportPublicKey(pem, KeyFormat::SpkiPem));
       },
       QV_OK},
      {"C++ ImportPublicKey, damaged",
       [&] { return codeOf(rsa::ImportPublicKey(damagedPem, KeyFormat::SpkiPem)); }, QV_ERROR},
      {"C++ ImportPrivateKey",
       [&] { return codeOf(rsa::ImportPrivateKey(encrypted, KeyFormat::Pkcs8Der, passphrase)); },
       QV_OK},
      {"C++ ImportPrivateKey, wrong passphrase",
       [&] {
         return codeOf(rsa::ImportPrivateKey(encrypted, KeyFormat::Pkcs8Der, wrongPassphrase));
       },
       QV_ERROR},
      {"C++ PublicKeyFromNumbers",
       [&] { return codeOf(rsa::PublicKeyFromNumbers(key.PublicKey().N(), 65537)); }, QV_OK},
      {"C++ KeyFromNumbers",
       [&] {
         return codeOf(rsa::KeyFromNumbers(key.PublicKey().N(), key.PublicKey().E(), key.D(),
                                           key.Primes()[0], key.Primes()[1]));
       },
       QV_OK},
      {"C++ KeyFromNumbers, not one key",
       [&] {
         // The second prime is given twice. Its square is not N, so the numbers cannot form one
         // key.
         return codeOf(rsa::KeyFromNumbers(key.PublicKey().N(), key.PublicKey().E(), key.D(),
                                           key.Primes()[1], key.Primes()[1]));
       },
       QV_ERROR},
      {"C++ PublicKeyText", [&] { return codeOf(rsa::PublicKeyText(key.PublicKey())); }, QV_OK},
      {"C++ PrivateKeyText", [&] { return codeOf(rsa::PrivateKeyText(key)); }, QV_OK},
      {"C++ ParsePublicKeyText", [&] { return codeOf(rsa::ParsePublicKeyText(publicText)); },
       QV_OK},
      {"C++ ParseKeyTexts", [&] { return codeOf(rsa::ParseKeyTexts(publicText, privateText)); },
       QV_OK},
      {"C++ RecoverPublicKey", [&] { return codeOf(rsa::RecoverPublicKey(dir / "rsa-key")); },
       QV_OK},
      {"C++ RecoverPublicKeyFromText",
       [&] { return codeOf(rsa::RecoverPublicKeyFromText(privateText)); }, QV_OK},
      {"C++ Fingerprint", [&] { return codeOf(rsa::Fingerprint(key.PublicKey())); }, QV_OK},
      {"C++ OpenSSHFingerprint", [&] { return codeOf(rsa::OpenSSHFingerprint(key.PublicKey())); },
       QV_OK},
      {"C++ SignDigest", [&] { return codeOf(key.SignDigest(digest)); }, QV_OK},
      {"C++ VerifyDigest",
       [&] { return codeOf(key.PublicKey().VerifyDigest(digest, digestSignature)); }, QV_OK},
      {"C++ SignFile", [&] { return codeOf(key.SignFile(dir / "message")); }, QV_OK},
      {"C++ SignStream",
       [&] { return onMessage([&](int fd) { return codeOf(key.SignStream(fd, "message")); }); },
       QV_OK},
      {"C++ VerifyFile",
       [&] { return codeOf(key.PublicKey().VerifyFile(dir / "message", signature)); }, QV_OK},
      {"C++ VerifyStream",
       [&] {
         return onMessage([&](int fd) {
           return codeOf(key.PublicKey().VerifyStream(fd, "message", signature));
         });
       },
       QV_OK},
      {"qv_des_generate",
       [&] {
         // Cases that create a handle keep the code, free the handle and then return, so that
         // freeing falls before the queue check too.
         qv_des_key* k = nullptr;
         const int code = qv_des_generate(&k);
         qv_des_free(k);
         return code;
       },
       QV_OK},
      {"qv_des_encrypt",
       [&] { return qv_des_encrypt(des, message.data(), message.size(), out.data(), sized()); },
       QV_OK},
      {"qv_des_decrypt",
       [&] { return qv_des_decrypt(des, ciphered.data(), ciphered.size(), out.data(), sized()); },
       QV_OK},
      {"qv_des_decrypt, bad padding",
       [&] {
         return qv_des_decrypt(fixed, badPadding.data(), badPadding.size(), out.data(), sized());
       },
       QV_ERROR_INVALID_ARGUMENT},
      {"qv_des_write", [&] { return qv_des_write(des, path("des-w").c_str()); }, QV_OK},
      {"qv_rsa_generate",
       [&] {
         qv_rsa_key* k = nullptr;
         const int code = qv_rsa_generate(512, &k);
         qv_rsa_free(k);
         return code;
       },
       QV_OK},
      {"qv_rsa_load",
       [&] {
         qv_rsa_key* k = nullptr;
         const int code = qv_rsa_load(path("rsa-key.pub").c_str(), path("rsa-key").c_str(), &k);
         qv_rsa_free(k);
         return code;
       },
       QV_OK},
      {"qv_rsa_sign",
       [&] { return qv_rsa_sign(rsaKey, message.data(), message.size(), out.data(), sized()); },
       QV_OK},
      {"qv_rsa_validate", [&] { return qv_rsa_validate(rsaKey); }, QV_OK},
      {"qv_rsa_write",
       [&] { return qv_rsa_write(rsaKey, path("c.pub").c_str(), path("c").c_str()); }, QV_OK},
      {"qv_rsa_pubkey_load",
       [&] {
         qv_rsa_pubkey* k = nullptr;
         const int code = qv_rsa_pubkey_load(path("rsa-key.pub").c_str(), &k);
         qv_rsa_pubkey_free(k);
         return code;
       },
       QV_OK},
      {"qv_rsa_pubkey_verify",
       [&] {
         return qv_rsa_pubkey_verify(pub, message.data(), message.size(), signature.data(),
                                     signature.size());
       },
       QV_OK},
      {"qv_rsa_pubkey_verify, above N",
       [&] {
         // The C counterpart of the C++ case above N; here the interface's own code already tells
         // an invalid signature from other failures.
         return qv_rsa_pubkey_verify(pub, message.data(), message.size(), aboveN.data(),
                                     aboveN.size());
       },
       QV_ERROR_INVALID_SIGNATURE},
      {"qv_rsa_pubkey_write", [&] { return qv_rsa_pubkey_write(pub, path("p.pub").c_str()); },
       QV_OK},
      {"qv_rsa_pubkey_modulus",
       [&] {
         // A local buffer of char, since this call writes text. The key has 1024 bits, so its
         // digits and the terminator fit easily.
         std::vector<char> text(1024);
         std::size_t size = text.size();
         return qv_rsa_pubkey_modulus(pub, text.data(), &size);
       },
       QV_OK},
      {"qv_rsa_pubkey_export",
       [&] { return qv_rsa_pubkey_export(pub, QV_FORMAT_SPKI_DER, out.data(), sized()); }, QV_OK},
      {"qv_rsa_export",
       [&] {
         return qv_rsa_export(rsaKey, QV_FORMAT_PKCS1_PEM, nullptr, 0, QV_EXPORT_UNENCRYPTED,
                              out.data(), sized());
       },
       QV_OK},
      {"qv_rsa_pubkey_export_write",
       [&] { return qv_rsa_pubkey_export_write(pub, QV_FORMAT_JWK, path("c.jwk").c_str()); },
       QV_OK},
      {"qv_rsa_export_write",
       [&] {
         return qv_rsa_export_write(rsaKey, QV_FORMAT_PKCS8_DER, nullptr, 0, QV_EXPORT_UNENCRYPTED,
                                    path("c.p8").c_str());
       },
       QV_OK},
      {"qv_rsa_pubkey_import, damaged",
       [&] {
         // Starts null, so that the free after a refused import is not handed an uninitialised
         // pointer.
         qv_rsa_pubkey* k = nullptr;
         const int code =
             qv_rsa_pubkey_import(damagedPem.data(), damagedPem.size(), QV_FORMAT_SPKI_PEM, &k);
         qv_rsa_pubkey_free(k);
         return code;
       },
       QV_ERROR_INVALID_KEY},
      {"qv_rsa_import",
       [&] {
         qv_rsa_key* k = nullptr;
         // The bytes were exported by the C++ API under this passphrase, so success also shows
         // that the two sides agree on the encrypted form.
         const int code = qv_rsa_import(encrypted.data(), encrypted.size(), QV_FORMAT_PKCS8_DER,
                                        passphrase.data(), passphrase.size(), &k);
         qv_rsa_free(k);
         return code;
       },
       QV_OK},
      {"qv_rsa_import, wrong passphrase",
       [&] {
         qv_rsa_key* k = nullptr;
         const int code = qv_rsa_import(encrypted.data(), encrypted.size(), QV_FORMAT_PKCS8_DER,
                                        wrongPassphrase.data(), wrongPassphrase.size(), &k);
         qv_rsa_free(k);
         return code;
       },
       QV_ERROR_INVALID_KEY},
      {"qv_rsa_pubkey_parse",
       [&] {
         qv_rsa_pubkey* k = nullptr;
         const int code = qv_rsa_pubkey_parse(publicText.data(), publicText.size(), &k);
         qv_rsa_pubkey_free(k);
         return code;
       },
       QV_OK},
      {"qv_rsa_parse",
       [&] {
         qv_rsa_key* k = nullptr;
         // Both texts are passed as pointer and length, the public one first.
         const int code = qv_rsa_parse(publicText.data(), publicText.size(), privateText.data(),
                                       privateText.size(), &k);
         qv_rsa_free(k);
         return code;
       },
       QV_OK},
      {"qv_rsa_pubkey_text", [&] { return qv_rsa_pubkey_text(pub, out.data(), sized()); }, QV_OK},
      {"qv_rsa_private_text", [&] { return qv_rsa_private_text(rsaKey, out.data(), sized()); },
       QV_OK},
      {"qv_rsa_pubkey_from_numbers",
       [&] {
         qv_rsa_pubkey* k = nullptr;
         // The exponent is passed as a plain integer, while the modulus is big-endian bytes with a
         // length.
         const int code = qv_rsa_pubkey_from_numbers(nBytes.data(), nBytes.size(), 65537, &k);
         qv_rsa_pubkey_free(k);
         return code;
       },
       QV_OK},
      {"qv_rsa_from_numbers",
       [&] {
         qv_rsa_key* k = nullptr;
         // The order is N, E, D and the two primes, each byte string followed by its length.
         // Swapped arguments would still compile, as the pointers all have one type.
         const int code = qv_rsa_from_numbers(nBytes.data(), nBytes.size(), key.PublicKey().E(),
                                              dBytes.data(), dBytes.size(), pBytes.data(),
                                              pBytes.size(), qBytes.data(), qBytes.size(), &k);
         qv_rsa_free(k);
         return code;
       },
       QV_OK},
      {"qv_rsa_recover_public",
       [&] {
         qv_rsa_pubkey* k = nullptr;
         const int code = qv_rsa_recover_public(path("rsa-key").c_str(), &k);
         qv_rsa_pubkey_free(k);
         return code;
       },
       QV_OK},
      {"qv_rsa_pubkey_fingerprint",
       [&] {
         // Room to spare: a SHA-256 digest takes 64 characters in hex, and fewer in base64.
         std::vector<char> text(128);
         std::size_t size = text.size();
         return qv_rsa_pubkey_fingerprint(pub, QV_FINGERPRINT_SHA256, text.data(), &size);
       },
       QV_OK},
      {"qv_rsa_pubkey_fingerprint, OpenSSH",
       [&] {
         std::vector<char> text(128);
         std::size_t size = text.size();
         return qv_rsa_pubkey_fingerprint(pub, QV_FINGERPRINT_OPENSSH, text.data(), &size);
       },
       QV_OK},
      {"qv_rsa_sign_digest",
       [&] {
         return qv_rsa_sign_digest(rsaKey, digest.data(), digest.size(), out.data(), sized());
       },
       QV_OK},
      {"qv_rsa_pubkey_verify_digest",
       [&] {
         return qv_rsa_pubkey_verify_digest(pub, digest.data(), digest.size(),
                                            digestSignature.data(), digestSignature.size());
       },
       QV_OK},
      {"qv_rsa_sign_fd",
       [&] {
         return onMessage([&](int fd) { return qv_rsa_sign_fd(rsaKey, fd, out.data(), sized()); });
       },
       QV_OK},
      {"qv_rsa_pubkey_verify_fd",
       [&] {
         // The signature was made over the bytes in memory, so this passes only if reading the
         // descriptor yields the same message.
         return onMessage([&](int fd) {
           return qv_rsa_pubkey_verify_fd(pub, fd, signature.data(), signature.size());
         });
       },
       QV_OK},
  };
  // The host's entry, raised where this test can recognise it.
  ERR_clear_error();
  // Raised on a queue cleared just before, so it is the single entry there. The statement after
  // this one must stay directly beneath it: it takes __LINE__ - 1 as the line of this raise, and
  // anything put between them, even a comment, would make the line check in the loop fail.
  ERR_raise_data(ERR_LIB_USER, 42, "the host's own");
  const int hostLine = __LINE__ - 1;
  const unsigned long host = ERR_peek_last_error();
  ASSERT_NE(host, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code) << qv_last_error();
    // The error code packs a library and a reason, so another entry with the same pair would look
    // equal. The line and the attached text are compared as well to make sure it is the very entry
    // raised above.
    const char* data = nullptr;
    int line = 0;
    // The host's entry is both the first and the last: nothing was added, nothing taken.
    EXPECT_EQ(ERR_peek_error(), host);
    // Peeking leaves the entry in place for the next case, and null is passed for the details that
    // are not wanted.
    EXPECT_EQ(ERR_peek_last_error_all(nullptr, &line, nullptr, &data, nullptr), host);
    EXPECT_EQ(line, hostLine);
    EXPECT_STREQ(data, "the host's own");
  }
  // ERR_get_error removes what it returns: the first call must give the host's entry, and the 0
  // from the second shows that the queue held nothing else.
  EXPECT_EQ(ERR_get_error(), host);
  EXPECT_EQ(ERR_get_error(), 0u);
  qv_des_free(des);
  qv_des_free(fixed);
  qv_rsa_free(rsaKey);
  qv_rsa_pubkey_free(pub);
}

TEST_F(CApi, AllocationFailuresAreOutOfMemory) {
#ifdef QUORVANE_SANITIZER_NEW
  // GTEST_SKIP returns from the test, so what follows is compiled in such a build but not run.
  GTEST_SKIP() << "the sanitizer's own operator new cannot be made to fail";
#endif
  qv_des_key* des = nullptr;
  ASSERT_EQ(qv_des_generate(&des), QV_OK);
  const std::vector<std::uint8_t> big(1 << 20, 7);
  // 1 MiB is a multiple of 8, so the padding is a whole block: with the 8-byte IV the ciphertext
  // is 16 bytes longer than the text, and this is an exact fit.
  std::vector<std::uint8_t> out(big.size() + 16);
  std::size_t size = out.size();
  // With memory available the call must work. It also leaves a real ciphertext in out and its
  // length in size for the decryption below.
  ASSERT_EQ(qv_des_encrypt(des, big.data(), big.size(), out.data(), &size), QV_OK);

  std::size_t clearSize = out.size();
  std::vector<std::uint8_t> clear(clearSize);
  // Half a mebibyte: a buffer for the whole text fails, while small requests, such as those for
  // the error message, still get through.
  failFrom = big.size() / 2;
  const int encrypted = qv_des_encrypt(des, big.data(), big.size(), out.data(), &size);
  const int decrypted = qv_des_decrypt(des, out.data(), size, clear.data(), &clearSize);
  // Both codes are kept and the limit is lifted before any check, because the checks allocate and
  // would otherwise throw in the test itself.
  failFrom = SIZE_MAX;
  EXPECT_EQ(encrypted, QV_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(decrypted, QV_ERROR_OUT_OF_MEMORY);
  // The message belongs to the last call, so it names the decryption and not the encryption that
  // failed before it.
  EXPECT_STREQ(qv_last_error(), "qv_des_decrypt: out of memory");

  // With no memory even for the message, the code still arrives and the message says why.
  qv_des_key* none = nullptr;
  // Built while memory is still available, since building the path may allocate and would then
  // fail outside the call under test.
  const std::string missing = path("missing");
  failFrom = 1;
  const int loaded = qv_des_load(missing.c_str(), &none);
  failFrom = SIZE_MAX;
  EXPECT_EQ(loaded, QV_ERROR_OUT_OF_MEMORY);
  // Shorter than the message above: the function's name is not in it, as no allocation can succeed
  // at this limit.
  EXPECT_STREQ(qv_last_error(), "out of memory");
  // A failed load leaves the caller's handle null, so there is nothing to free.
  EXPECT_EQ(none, nullptr);
  // The next failure is told in full again.
  EXPECT_EQ(qv_des_load(missing.c_str(), &none), QV_ERROR_FILE_SYSTEM);
  EXPECT_EQ(qv_last_error(), "open " + missing + ": No such file or directory");

  // A length no buffer can hold.
  size = out.size();
  // Just 4 below 2^64 where size_t has 64 bits: 4 bytes of padding would wrap the sum to 0, and
  // the IV would make it 8. The length has to be refused before such a sum is used, and before big
  // is read, as it holds 1 MiB.
  EXPECT_EQ(qv_des_encrypt(des, big.data(), SIZE_MAX - 3, out.data(), &size),
            QV_ERROR_OUT_OF_MEMORY);
  // Shares its code with a failed allocation, so the message is what tells the two causes apart.
  EXPECT_STREQ(qv_last_error(), "qv_des_encrypt: clear text too long");
  qv_des_free(des);
}

}  // namespace
}  // namespace quorvane
