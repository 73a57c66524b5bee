// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/rsa_signature.hpp>

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include <quorvane/crypto/openssl.hpp>

namespace quorvane::rsa::detail {

namespace {

const EVP_MD* sha512() {
  static const std::unique_ptr<EVP_MD, ossl::Deleter<EVP_MD_free>> md(
      EVP_MD_fetch(nullptr, "SHA512", nullptr));
  return md.get();
}

}  // namespace

[[nodiscard]] Result<std::array<std::uint8_t, kDigestSize>> digest(
    std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, kDigestSize> h{};
  unsigned int size = 0;
  const EVP_MD* md = sha512();
  if (md == nullptr ||
      EVP_Digest(message.data(), message.size(), h.data(), &size, md, nullptr) != 1 ||
      size != h.size()) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "SHA-512"));
  }
  return h;
}

std::size_t modulusBytes(const BigInt& n) {
  return (static_cast<std::size_t>(n.BitLength()) + 7) / 8;
}

// EM = 00 01 FF..FF 00 || H, k bytes (k >= kMinModulusBytes).
std::vector<std::uint8_t> encode(std::span<const std::uint8_t, kDigestSize> h, std::size_t k) {
  std::vector<std::uint8_t> em;
  em.reserve(k);
  em.push_back(0x00);
  em.push_back(0x01);
  em.insert(em.end(), k - kDigestSize - 3, 0xFF);
  em.push_back(0x00);
  em.insert(em.end(), h.begin(), h.end());
  return em;
}

std::unexpected<Error> wrongDigestSize(std::string_view what, std::size_t size) {
  return Fail(ErrorKind::InvalidArgument, std::string(what) + ": the digest is " +
                                              std::to_string(size) +
                                              " bytes, not a 64-byte SHA-512 digest");
}

// x^D mod N on a k-byte x < N, without padding (EM is complete); OpenSSL blinds it.
[[nodiscard]] Result<std::vector<std::uint8_t>> privateOperation(EVP_PKEY* pkey,
                                                                 std::span<const std::uint8_t> x) {
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  std::vector<std::uint8_t> out(x.size());
  std::size_t size = out.size();
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), out.data(), &size, x.data(), x.size()) != 1 || size != out.size()) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA signing"));
  }
  return out;
}

// Whether y^E mod N, written in k bytes, equals `expected` (k bytes). A y of N or more gives
// nothing: false. Any other failure is an error, so that a lack of memory is never taken for a
// wrong signature.
[[nodiscard]] Result<bool> publicOperationGives(EVP_PKEY* pkey, std::span<const std::uint8_t> y,
                                                std::span<const std::uint8_t> expected) {
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  std::vector<std::uint8_t> recovered(expected.size());
  std::size_t size = recovered.size();
  if (ctx == nullptr || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA public operation"));
  }
  if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &size, y.data(), y.size()) != 1) {
    if (ossl::FirstReason() == RSA_R_DATA_TOO_LARGE_FOR_MODULUS) {
      ossl::DropErrors();
      return false;
    }
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA public operation"));
  }
  return size == expected.size() && CRYPTO_memcmp(recovered.data(), expected.data(), size) == 0;
}

}  // namespace quorvane::rsa::detail
