// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/des.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include <quorvane/crypto/des_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/pkcs7.hpp>
#include <quorvane/crypto/pkcs7_internal.hpp>
#include <quorvane/crypto/random.hpp>
#include <quorvane/crypto/whitespace.hpp>
#include <quorvane/utils/ct_internal.hpp>
#include <quorvane/utils/utils_internal.hpp>

namespace quorvane::des {

namespace {

constexpr mode_t kKeyFileMode = 0600;
// A broken random source must not spin forever; an honest one needs about 1.1 draws.
constexpr int kMaxDraws = 64;

const EVP_CIPHER* tripleDesCbc() {
  // Fetched once: an implicit fetch on every call costs more than encrypting a small message.
  static const ossl::Cipher cipher(EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr));
  return cipher.get();
}

[[nodiscard]] Result<void> checkKeySize(std::span<const std::uint8_t> key) {
  if (key.size() != kKeySize) {
    return Fail(ErrorKind::InvalidKey, "invalid Triple-DES key size " + std::to_string(key.size()) +
                                           " (want " + std::to_string(kKeySize) + " bytes)");
  }
  return {};
}

// Whether `key` has no white space at either end, so that it loads back unchanged. The test's
// time depends on the UTF-8 shape of the bytes at the ends; the constant-time check looks at it
// through a copy it may read, so that the key's own bytes stay secret for what follows.
bool keptWhole(std::span<const std::uint8_t> key) {
  std::array<std::uint8_t, kKeySize> copy{};
  const utils::WipeOnExit wipe(copy);
  std::copy(key.begin(), key.end(), copy.begin());
  ct::Public(copy.data(), copy.size());
  return TrimWhiteSpace(copy).size() == copy.size();
}

}  // namespace

namespace detail {

Result<void> CbcCrypt(std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t, kBlockSize> iv, Direction direction,
                      CbcText text, std::span<std::uint8_t> out) {
  if (auto ok = checkKeySize(key); !ok) return std::unexpected(std::move(ok.error()));
  if (text.blocks.size() % kBlockSize != 0 || text.tail.size() % kBlockSize != 0 ||
      out.size() != text.blocks.size() + text.tail.size()) {
    return Fail(ErrorKind::InvalidArgument,
                "Triple-DES: the text is not whole blocks or does not fit the output");
  }
  const bool encrypt = direction == Direction::Encrypt;
  const EVP_CIPHER* cipher = tripleDesCbc();
  ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());  // freeing it wipes the key schedule
  if (cipher == nullptr || ctx == nullptr ||
      EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "Triple-DES set-up"));
  }
  // EVP takes int lengths: long inputs go in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  for (auto in : {text.blocks, text.tail}) {
    while (!in.empty()) {
      const std::size_t n = std::min(in.size(), kSlice);
      int written = 0;
      if (EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(n)) != 1 ||
          static_cast<std::size_t>(written) != n) {
        return std::unexpected(ossl::LastError(
            ErrorKind::Internal, encrypt ? "Triple-DES encryption" : "Triple-DES decryption"));
      }
      out = out.subspan(n);
      in = in.subspan(n);
    }
  }
  return {};
}

Result<DESKey> GenDESKeyWith(const random::RandomSource& source) {
  utils::SecureBytes bytes(kKeySize);
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    if (auto filled = source(bytes); !filled) {
      return std::unexpected(std::move(filled.error()));
    }
    if (keptWhole(bytes)) {
      return DESKey(bytes);
    }
  }
  return Fail(ErrorKind::Internal,
              "random source keeps producing keys with white space at an edge");
}

}  // namespace detail

Result<DESKey> GenDESKey() {
  const ossl::ErrorScope errors;
  return detail::GenDESKeyWith(random::FillRandom);
}

Result<DESKey> LoadDESKey(const std::filesystem::path& path) {
  auto content = utils::ReadFile(path);
  if (!content) return std::unexpected(std::move(content.error()));
  return DESKey(TrimWhiteSpace(*content));
}

Result<void> DESKey::WriteTo(const std::filesystem::path& path) const {
  return utils::WriteFile(path, bytes_, kKeyFileMode);
}

Result<std::size_t> CipherTextSize(std::size_t clearSize) {
  // The IV, then every whole block and one more: the padding adds 1 to 8 bytes.
  if (clearSize > SIZE_MAX - 2 * kBlockSize) {
    return Fail(ErrorKind::OutOfMemory, "clear text too long");
  }
  return 2 * kBlockSize + clearSize / kBlockSize * kBlockSize;
}

bool operator==(const DESKey& a, const DESKey& b) noexcept {
  return a.bytes_.size() == b.bytes_.size() &&
         CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) == 0;
}

Result<void> DESKey::Usable() const {
  return checkKeySize(bytes_);
}

Result<std::size_t> DESKey::ClearTextBound(std::size_t cipheredSize) const {
  if (auto ok = Usable(); !ok) return std::unexpected(std::move(ok.error()));
  if (cipheredSize < kBlockSize) {
    return Fail(ErrorKind::InvalidArgument, "ciphered content is too short");
  }
  if ((cipheredSize - kBlockSize) % kBlockSize != 0) {
    return Fail(ErrorKind::InvalidArgument, "ciphered content is not a multiple of the block size");
  }
  return cipheredSize - kBlockSize;
}

Result<std::vector<std::uint8_t>> DESKey::Crypt(std::span<const std::uint8_t> clear) const {
  const ossl::ErrorScope errors;
  if (auto ok = Usable(); !ok) return std::unexpected(std::move(ok.error()));
  auto size = CipherTextSize(clear.size());
  if (!size) return std::unexpected(std::move(size.error()));
  // Whole blocks go straight from `clear` to the output; only the tail is padded in a copy.
  const std::size_t whole = clear.size() / kBlockSize * kBlockSize;
  auto last = pkcs7::Pkcs7Pad(clear.subspan(whole), static_cast<int>(kBlockSize));
  if (!last) return std::unexpected(std::move(last.error()));

  std::vector<std::uint8_t> out(*size);
  const auto iv = std::span(out).first<kBlockSize>();
  if (auto filled = random::FillRandom(iv); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  if (auto done = detail::CbcCrypt(bytes_, iv, detail::Direction::Encrypt,
                                   {.blocks = clear.first(whole), .tail = *last},
                                   std::span(out).subspan(kBlockSize));
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  return out;
}

Result<utils::SecureBytes> DESKey::Decrypt(std::span<const std::uint8_t> ciphered) const {
  const ossl::ErrorScope errors;
  auto bound = ClearTextBound(ciphered.size());
  if (!bound) return std::unexpected(std::move(bound.error()));
  const auto iv = ciphered.first<kBlockSize>();
  const auto body = ciphered.subspan(kBlockSize);
  utils::SecureBytes clear(*bound);  // wiped on every way out
  if (auto done = detail::CbcCrypt(bytes_, iv, detail::Direction::Decrypt, {.blocks = body}, clear);
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  auto size = pkcs7::UnpaddedSize(clear);
  if (!size) return std::unexpected(std::move(size.error()));
  clear.resize(*size);
  return clear;
}

}  // namespace quorvane::des
