// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/rsa.hpp>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa_internal.hpp>
#include <quorvane/crypto/rsa_pkey.hpp>
#include <quorvane/crypto/rsa_signature.hpp>
#include <quorvane/utils/ct_internal.hpp>
#include <quorvane/utils/secure_internal.hpp>

namespace quorvane::rsa {

namespace {

using detail::bn;
using detail::checkPrimes;
using detail::checkPublic;
using detail::digest;
using detail::encode;
using detail::fromData;
using detail::kMinModulusBytes;
using detail::LazyPKey;
using detail::modulusBytes;
using detail::PKeyPool;
using detail::privateOperation;
using detail::publicOperationGives;
using detail::pushBn;
using detail::pushExponent;
using detail::rebuildCrt;
using detail::wrongDigestSize;

using detail::kVerificationError;

// Equal numbers, in time that depends on their lengths only: for private numbers.
[[nodiscard]] bool equalInConstantTime(const BigInt& a, const BigInt& b) {
  const BIGNUM* x = bn(a);
  const BIGNUM* y = bn(b);
  const int size = BN_num_bytes(x);
  if (size != BN_num_bytes(y) || BN_is_negative(x) != BN_is_negative(y)) return false;
  utils::SecureBytes bytes(2 * static_cast<std::size_t>(size));
  const auto half = static_cast<std::size_t>(size);
  if (BN_bn2binpad(x, bytes.data(), size) != size ||
      BN_bn2binpad(y, bytes.data() + half, size) != size) {
    return false;
  }
  return CRYPTO_memcmp(bytes.data(), bytes.data() + half, half) == 0;
}

}  // namespace

// ---- RSAPubKey ----

struct RSAPubKey::Impl {
  Impl(BigInt modulus, std::int64_t exponent) : n(std::move(modulus)), e(exponent) {}
  BigInt n;
  std::int64_t e;

  // The key, or why N and E make no usable one.
  [[nodiscard]] Result<EVP_PKEY*> PKey() const {
    return pkey.Get([this] { return make(); });
  }

 private:
  [[nodiscard]] Result<ossl::PKey> make() const {
    if (auto usable = checkPublic(n, e); !usable) return std::unexpected(std::move(usable.error()));
    ossl::Bn exponent;
    return fromData(EVP_PKEY_PUBLIC_KEY, [&](OSSL_PARAM_BLD* bld) {
      return pushBn(bld, OSSL_PKEY_PARAM_RSA_N, n) && pushExponent(bld, exponent, e);
    });
  }
  LazyPKey pkey;
};

RSAPubKey::RSAPubKey(BigInt n, std::int64_t e)
    : impl_(std::make_shared<const Impl>(std::move(n), e)) {}

const BigInt& RSAPubKey::N() const noexcept {
  return impl_->n;
}

std::int64_t RSAPubKey::E() const noexcept {
  return impl_->e;
}

bool operator==(const RSAPubKey& a, const RSAPubKey& b) noexcept {
  return a.impl_ == b.impl_ || (a.E() == b.E() && a.N() == b.N());
}

Result<void> RSAPubKey::VerifySignature(std::span<const std::uint8_t> message,
                                        std::span<const std::uint8_t> signature) const {
  if (const auto& pkey = impl_->PKey(); !pkey) return std::unexpected(pkey.error());
  auto h = digest(message);
  if (!h) return std::unexpected(std::move(h.error()));
  return VerifyDigest(*h, signature);
}

Result<void> RSAPubKey::VerifyDigest(std::span<const std::uint8_t> h,
                                     std::span<const std::uint8_t> signature) const {
  if (h.size() != kDigestSize) return wrongDigestSize("RSA verification", h.size());
  const auto mismatch = [] {
    return Fail(ErrorKind::InvalidSignature, std::string(kVerificationError));
  };
  const ossl::ErrorScope errors;
  const auto pkey = impl_->PKey();
  if (!pkey) return std::unexpected(pkey.error());
  const std::size_t k = modulusBytes(N());
  if (k < kMinModulusBytes || signature.size() != k) return mismatch();
  // The raw public operation, compared with EM as a whole: no padding parser to get wrong.
  auto matches = publicOperationGives(*pkey, signature, encode(h.first<kDigestSize>(), k));
  if (!matches) return std::unexpected(std::move(matches.error()));
  if (!*matches) return mismatch();
  return {};
}

// ---- RSAKey ----

struct RSAKey::Impl {
  Impl(RSAPubKey pub, BigInt exponent, std::vector<BigInt> factors,
       std::optional<CRTValues> precomputed)
      : publicKey(std::move(pub)),
        d(std::move(exponent)),
        primes(std::move(factors)),
        crt(std::move(precomputed)) {}
  RSAPubKey publicKey;
  BigInt d;
  std::vector<BigInt> primes;
  std::optional<CRTValues> crt;

  // An OpenSSL key of these numbers for this thread's call, or why they make no usable one.
  [[nodiscard]] Result<PKeyPool::Lease> PKey() const {
    return pkeys.Take([this] { return make(); });
  }

 private:
  [[nodiscard]] Result<ossl::PKey> make() const {
    // The public half already knows whether it is a usable key.
    if (const auto pub = publicKey.impl_->PKey(); !pub) return std::unexpected(pub.error());
    // A usable key's exponent is positive: the answer tells nothing of it.
    if (ct::Public(d.IsNegative() || d.IsZero())) {
      return Fail(ErrorKind::InvalidKey,
                  "invalid RSA private key: the private exponent is not positive");
    }
    std::optional<CRTValues> rebuilt;
    if (!crt) {
      auto made = rebuildCrt(publicKey.N(), d, primes);
      if (!made) return std::unexpected(std::move(made.error()));
      rebuilt = std::move(*made);
    }
    const CRTValues* values = crt ? &*crt : (rebuilt ? &*rebuilt : nullptr);
    ossl::Bn exponent;
    return fromData(EVP_PKEY_KEYPAIR, [&](OSSL_PARAM_BLD* bld) {
      bool ok = pushBn(bld, OSSL_PKEY_PARAM_RSA_N, publicKey.N()) &&
                pushExponent(bld, exponent, publicKey.E()) && pushBn(bld, OSSL_PKEY_PARAM_RSA_D, d);
      if (ok && values != nullptr && primes.size() == 2) {
        ok = pushBn(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, primes[0]) &&
             pushBn(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, primes[1]) &&
             pushBn(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, values->Dp) &&
             pushBn(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, values->Dq) &&
             pushBn(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, values->Qinv);
      }
      return ok;
    });
  }
  PKeyPool pkeys;
};

RSAKey::RSAKey(RSAPubKey publicKey, BigInt d, std::vector<BigInt> primes,
               std::optional<CRTValues> precomputed)
    : impl_(std::make_shared<const Impl>(std::move(publicKey), std::move(d), std::move(primes),
                                         std::move(precomputed))) {}

const RSAPubKey& RSAKey::PublicKey() const noexcept {
  return impl_->publicKey;
}

const BigInt& RSAKey::D() const noexcept {
  return impl_->d;
}

const std::vector<BigInt>& RSAKey::Primes() const noexcept {
  return impl_->primes;
}

const std::optional<CRTValues>& RSAKey::Precomputed() const noexcept {
  return impl_->crt;
}

bool operator==(const RSAKey& a, const RSAKey& b) {
  if (a.impl_ == b.impl_) return true;
  if (a.PublicKey() != b.PublicKey() || a.Primes().size() != b.Primes().size()) return false;
  bool equal = equalInConstantTime(a.D(), b.D());
  for (std::size_t i = 0; i < a.Primes().size(); ++i) {
    equal = equalInConstantTime(a.Primes()[i], b.Primes()[i]) && equal;
  }
  return equal;
}

Result<std::size_t> RSAKey::SignatureSize() const {
  const ossl::ErrorScope errors;
  const std::size_t k = modulusBytes(PublicKey().N());
  if (k < kMinModulusBytes) {
    return Fail(ErrorKind::InvalidKey, "RSA signing: message too long for RSA key size (" +
                                           std::to_string(k) + " bytes; at least " +
                                           std::to_string(kMinModulusBytes) + " needed)");
  }
  // Whether the numbers make a key: a key from the pool, given back at once.
  if (const auto pkey = impl_->PKey(); !pkey) return std::unexpected(pkey.error());
  return k;
}

Result<std::vector<std::uint8_t>> RSAKey::Sign(std::span<const std::uint8_t> message) const {
  const ossl::ErrorScope errors;
  if (auto k = SignatureSize(); !k) return std::unexpected(std::move(k.error()));
  auto h = digest(message);
  if (!h) return std::unexpected(std::move(h.error()));
  return SignDigest(*h);
}

Result<std::vector<std::uint8_t>> RSAKey::SignDigest(std::span<const std::uint8_t> h) const {
  const ossl::ErrorScope errors;
  if (h.size() != kDigestSize) return wrongDigestSize("RSA signing", h.size());
  auto k = SignatureSize();
  if (!k) return std::unexpected(std::move(k.error()));
  const auto pkey = impl_->PKey();
  if (!pkey) return std::unexpected(pkey.error());
  const auto em = encode(h.first<kDigestSize>(), *k);
  auto signature = privateOperation(pkey->get(), em);
  if (!signature) return signature;
  ct::Public(signature->data(), signature->size());  // what Sign returns is public
  // A wrong private number signs without complaint, and a signature right modulo one prime
  // only gives that prime away (the gcd of s^E - EM and N): nothing leaves unchecked.
  const auto undone = publicOperationGives(*PublicKey().impl_->PKey(), *signature, em);
  if (!undone || !*undone) {
    utils::Wipe(signature->data(), signature->size());
    if (!undone) return std::unexpected(undone.error());
    return Fail(ErrorKind::InvalidKey,
                "invalid RSA private key: its signature does not verify with the public key");
  }
  return signature;
}

Result<void> RSAKey::Validate() const {
  const ossl::ErrorScope errors;
  const auto made = impl_->PKey();
  if (!made) return std::unexpected(made.error());
  if (BN_cmp(bn(D()), bn(PublicKey().N())) >= 0) {
    return Fail(ErrorKind::InvalidKey,
                "RSA key check: the private exponent is not below the modulus");
  }
  // A loaded key signs from D and N alone, but primes that are in its file must be N's.
  if (auto primes = checkPrimes(PublicKey().N(), Primes()); !primes) {
    return std::unexpected(std::move(primes.error()));
  }
  EVP_PKEY* pkey = made->get();
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (ctx == nullptr) return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key check"));
  if (EVP_PKEY_private_check(ctx.get()) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::InvalidKey,
                                           "RSA key check: the library refuses the private key"));
  }
  // A private operation undone by the public one proves that D, the CRT values and E agree.
  const std::size_t k = modulusBytes(PublicKey().N());
  std::vector<std::uint8_t> probe(k, 0x5A);
  probe[0] = 0x00;  // below N
  auto signature = privateOperation(pkey, probe);
  if (!signature) return std::unexpected(std::move(signature.error()));
  auto undone = publicOperationGives(*PublicKey().impl_->PKey(), *signature, probe);
  if (!undone) return std::unexpected(std::move(undone.error()));
  if (!*undone) {
    return Fail(ErrorKind::InvalidKey, "RSA key check: the private and public operations disagree");
  }
  return {};
}

Result<ossl::PKey> KeyAccess::PKey(const RSAPubKey& key) {
  const auto pkey = key.impl_->PKey();
  if (!pkey) return std::unexpected(pkey.error());
  ossl::PKey copy(EVP_PKEY_dup(*pkey));
  if (copy == nullptr) return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key copy"));
  return copy;
}

Result<ossl::PKey> KeyAccess::PKey(const RSAKey& key) {
  const auto lease = key.impl_->PKey();
  if (!lease) return std::unexpected(lease.error());
  ossl::PKey copy(EVP_PKEY_dup(lease->get()));
  if (copy == nullptr) return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key copy"));
  return copy;
}

}  // namespace quorvane::rsa
