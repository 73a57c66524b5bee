// SPDX-License-Identifier: Apache-2.0
// Freed memory against the secrets it held: while a check runs, every block that OpenSSL or
// operator delete hands back is searched for the bytes of a private number and of its decimal
// text. Its own program, since OpenSSL takes its allocator only before its first allocation.

#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_formats.hpp>

#include "helpers.hpp"

namespace {

// What no freed block may hold. Fixed arrays, written only while nothing is searched: the
// search itself allocates nothing.
struct Needle {
  std::array<unsigned char, 32> bytes{};
  std::size_t size = 0;
};
std::array<Needle, 4> needles;
std::atomic<bool> searching{false};
std::atomic<int> found{0};

void search(void* block) noexcept {
  if (block == nullptr || !searching.load()) return;
  const std::size_t size = malloc_usable_size(block);
  for (const auto& needle : needles) {
    if (needle.size != 0 && memmem(block, size, needle.bytes.data(), needle.size) != nullptr) {
      found.fetch_add(1);
    }
  }
}

void* sslMalloc(std::size_t size, const char* /*file*/, int /*line*/) {
  return std::malloc(size);
}

// A block that realloc moves is freed: it is searched first, so the move is done by hand.
void* sslRealloc(void* old, std::size_t size, const char* /*file*/, int /*line*/) {
  if (old == nullptr) return std::malloc(size);
  void* moved = size != 0 ? std::malloc(size) : nullptr;
  if (size != 0 && moved == nullptr) return nullptr;
  if (moved != nullptr) std::memcpy(moved, old, std::min(size, malloc_usable_size(old)));
  search(old);
  std::free(old);
  return moved;
}

void sslFree(void* block, const char* /*file*/, int /*line*/) {
  search(block);
  std::free(block);
}

bool hooked = false;

}  // namespace

// The sanitizers keep operator new and delete for themselves; there only OpenSSL's blocks are
// searched.
#ifndef QUORVANE_SANITIZED
// The replacements pair operator new with free on purpose: they are malloc and free underneath.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  search(block);
  std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  search(block);
  std::free(block);
}
#pragma GCC diagnostic pop
#endif

namespace quorvane::rsa {
namespace {

// Searches every block freed in its life for the needles set before.
class Search {
 public:
  Search() {
    found = 0;
    searching = true;
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() { searching = false; }
};

void setNeedle(std::size_t i, const void* bytes, std::size_t size) {
  ASSERT_LE(size, needles[i].bytes.size());
  std::memcpy(needles[i].bytes.data(), bytes, size);
  needles[i].size = size;
}

// Three needles for a number of 1100 to 2048 bits: 16 bytes of its binary form, a 19-digit chunk
// of its decimal text as a machine word (as BN_bn2dec keeps them), and 20 of its digits. Returns
// its decimal text.
std::string aimAt(const BIGNUM* number) {
  std::array<unsigned char, 256> binary{};
  EXPECT_GE(BN_num_bits(number), 1100);
  EXPECT_EQ(BN_bn2lebinpad(number, binary.data(), binary.size()), 256);
  setNeedle(0, binary.data() + 120, 16);
  char* text = BN_bn2dec(number);
  EXPECT_NE(text, nullptr);
  std::string decimal = text != nullptr ? text : "";
  OPENSSL_free(text);
  EXPECT_GT(decimal.size(), 320u);
  // The fifth chunk of 19 digits from the end.
  const BN_ULONG word = std::stoull(decimal.substr(decimal.size() - 95, 19));
  setNeedle(1, &word, sizeof word);
  setNeedle(2, decimal.data() + 300, 20);
  return decimal;
}

class FreedMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hooked) << "OpenSSL's allocator could not be replaced";
    ASSERT_TRUE(number && BN_rand(number.get(), 2048, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1);
    decimal = aimAt(number.get());
  }

  ossl::Bn number{BN_new()};  // as a private exponent would be
  std::string decimal;        // made before any search
};

TEST_F(FreedMemory, TheSearchFindsAnUnwipedCopy) {
  {
    const Search search;
    void* copy = OPENSSL_malloc(decimal.size());
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy, decimal.data(), decimal.size());
    OPENSSL_free(copy);
  }
  EXPECT_EQ(found, 1) << "an unwiped OpenSSL block";
  {
    const Search search;
    ossl::Bn copy(BN_dup(number.get()));
    ASSERT_TRUE(copy);
    BN_free(copy.release());
  }
  EXPECT_EQ(found, 1) << "a number freed without clearing";
#ifndef QUORVANE_SANITIZED
  {
    const Search search;
    const auto* copy = new std::string(decimal);
    delete copy;
  }
  EXPECT_EQ(found, 1) << "a std::string";
#endif
}

TEST_F(FreedMemory, HoldsNoDigitsOfAPrivateNumberMadeIntoText) {
  {
    const Search search;
    const BigInt value = BigIntAccess::Adopt(BN_dup(number.get()));
    const auto text = value.ToDecimal();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, decimal);
    utils::SecureBytes appended;
    ASSERT_TRUE(AppendDecimal(appended, number.get()));
    EXPECT_EQ(appended.size(), decimal.size());
  }
  EXPECT_EQ(found, 0) << "freed blocks that held the number or its digits";
}

TEST_F(FreedMemory, HoldsNoDigitsOfAPrivateNumberReadFromText) {
  {
    const Search search;
    const auto value = BigInt::FromDecimal(decimal);
    ASSERT_TRUE(value);
    EXPECT_EQ(BN_cmp(BigIntAccess::Get(*value), number.get()), 0);
  }
  EXPECT_EQ(found, 0) << "freed blocks that held the number or its digits";
}

// The whole road of a private key: its files written, read back and the key dropped.
TEST(FreedMemoryOfAKey, HoldsNoDigitsOfItsPrivateExponent) {
  ASSERT_TRUE(hooked) << "OpenSSL's allocator could not be replaced";
  const auto key = test::Must(GenRSAKeys(2048));
  aimAt(BigIntAccess::Get(key.D()));
  const test::TempDir dir;
  const auto pub = dir / "rsa-key.pub";
  const auto priv = dir / "rsa-key";
  {
    const Search search;
    test::Must(key.WriteTo(pub, priv));
    const auto loaded = test::Must(LoadRSAKeys(pub, priv));
    EXPECT_EQ(loaded.D(), key.D());
    // Threads signing at once give the key an OpenSSL key each, freed when the key goes.
    std::atomic<int> signatures = 0;
    {
      std::vector<std::jthread> signers;
      for (int i = 0; i < 3; ++i) {
        signers.emplace_back([&] {
          for (int j = 0; j < 5; ++j)
            signatures += loaded.Sign(test::Bytes("message")).has_value() ? 1 : 0;
        });
      }
    }
    EXPECT_EQ(signatures, 15);
  }
  EXPECT_EQ(found, 0) << "freed blocks that held D or its digits";
}

// Exports and imports of a private key in every format, clear and encrypted: no freed block
// holds the passphrase, and for JWK, which the library writes and reads itself, none holds D
// (in the binary form of the number or of DER) or a stretch of the export's text. DER and PEM
// go through OpenSSL 3.0's encoders and decoders, which free their own DER buffers without
// clearing them: there only the passphrase is searched for.
TEST(FreedMemoryOfAnExport, HoldsNoPartOfTheKeyOrThePassphrase) {
  ASSERT_TRUE(hooked) << "OpenSSL's allocator could not be replaced";
  const auto key = test::Must(GenRSAKeys(2048));
  const BIGNUM* d = BigIntAccess::Get(key.D());
  std::array<unsigned char, 256> binary{};
  ASSERT_EQ(BN_bn2lebinpad(d, binary.data(), binary.size()), 256);
  const std::string passphrase = "a passphrase that must not stay behind";
  const std::span<const std::uint8_t> secret(
      reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size());
  struct Case {
    KeyFormat format;
    bool encrypted;
  };
  const Case cases[] = {{KeyFormat::Pkcs8Der, false}, {KeyFormat::Pkcs8Pem, false},
                        {KeyFormat::Pkcs1Der, false}, {KeyFormat::Pkcs1Pem, false},
                        {KeyFormat::Jwk, false},      {KeyFormat::Pkcs8Der, true},
                        {KeyFormat::Pkcs8Pem, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.format)) + (c.encrypted ? " encrypted" : ""));
    PrivateExport how{.passphrase = std::nullopt, .unencrypted = true};
    if (c.encrypted) how = {.passphrase = secret, .kdf = PassphraseKdf::Pbkdf2Sha256};
    const auto sample = test::Must(ExportPrivateKey(key, c.format, how));
    for (auto& needle : needles)
      needle.size = 0;
    setNeedle(2, passphrase.data(), 24);
    if (c.format == KeyFormat::Jwk) {
      setNeedle(0, binary.data() + 120, 16);  // D as the number holds it
      std::array<unsigned char, 16> bigEndian{};
      std::reverse_copy(binary.begin() + 120, binary.begin() + 136, bigEndian.begin());
      setNeedle(1, bigEndian.data(), bigEndian.size());  // D as DER holds it
      // The last characters of "d": the JSON reader's token buffer keeps the tail of the
      // longest string it read.
      const std::string_view jwk(reinterpret_cast<const char*>(sample.data()), sample.size());
      const auto dEnd = jwk.find('"', jwk.find(R"("d":")") + 5);
      setNeedle(3, sample.data() + dEnd - 24, 24);
    }
    {
      const Search search;
      const auto exported = test::Must(ExportPrivateKey(key, c.format, how));
      EXPECT_EQ(exported.size(), sample.size());
      const auto back = test::Must(ImportPrivateKey(
          exported, c.format,
          c.encrypted ? std::optional<std::span<const std::uint8_t>>(secret) : std::nullopt));
      EXPECT_EQ(back.D(), key.D());
    }
    EXPECT_EQ(found, 0) << "freed blocks that held the passphrase, D or the export";
  }
  for (auto& needle : needles)
    needle.size = 0;
}

}  // namespace
}  // namespace quorvane::rsa

int main(int argc, char** argv) {
  hooked = CRYPTO_set_mem_functions(sslMalloc, sslRealloc, sslFree) == 1;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
