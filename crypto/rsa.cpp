// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/rsa.hpp>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa_internal.hpp>
#include <quorvane/utils/ct_internal.hpp>
#include <quorvane/utils/secure_internal.hpp>

namespace quorvane::rsa {

namespace {

const BIGNUM* bn(const BigInt& value) noexcept {
  return BigIntAccess::Get(value);
}

// 00 01, at least eight FF, 00, then the digest.
constexpr std::size_t kMinModulusBytes = kDigestSize + 11;

using detail::kVerificationError;

const EVP_MD* sha512() {
  static const std::unique_ptr<EVP_MD, ossl::Deleter<EVP_MD_free>> md(
      EVP_MD_fetch(nullptr, "SHA512", nullptr));
  return md.get();
}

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

// Whether N and E make a usable public key.
[[nodiscard]] Result<void> checkPublic(const BigInt& n, std::int64_t e) {
  const auto refused = [](std::string why) {
    return Fail(ErrorKind::InvalidKey, "invalid RSA public key: " + std::move(why));
  };
  if (n.IsNegative() || n.IsZero()) return refused("the modulus is not positive");
  if (!BN_is_odd(bn(n))) return refused("the modulus is even");
  if (n.BitLength() > kMaxKeyBits) {
    return refused("the modulus exceeds " + std::to_string(kMaxKeyBits) + " bits");
  }
  if (e <= 1 || e % 2 == 0) return refused("the exponent is not odd and above 1");
  return {};
}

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

bool pushBn(OSSL_PARAM_BLD* bld, const char* name, const BigInt& value) {
  return OSSL_PARAM_BLD_push_BN(bld, name, bn(value)) == 1;
}

// The builder keeps a pointer to the BIGNUM until the parameters are made, so the caller owns
// it for that long.
bool pushExponent(OSSL_PARAM_BLD* bld, ossl::Bn& holder, std::int64_t e) {
  holder.reset(BN_new());
  return holder != nullptr && BN_set_word(holder.get(), static_cast<BN_ULONG>(e)) == 1 &&
         OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, holder.get()) == 1;
}

[[nodiscard]] Result<ossl::PKey> fromData(int selection, const auto& push) {
  ossl::ParamBld bld(OSSL_PARAM_BLD_new());
  if (bld == nullptr || !push(bld.get())) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key set-up"));
  }
  ossl::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, selection, params.get()) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key set-up"));
  }
  return ossl::PKey(pkey);
}

// The CRT values for a loaded key, when its two primes really multiply to N; otherwise nothing,
// and the private operation works from D and N. A failure to compute them is an error.
[[nodiscard]] Result<std::optional<CRTValues>> rebuildCrt(const BigInt& n, const BigInt& d,
                                                          const std::vector<BigInt>& primes) {
  if (primes.size() != 2) return std::nullopt;
  const BIGNUM* p = bn(primes[0]);
  const BIGNUM* q = bn(primes[1]);
  if (BN_is_negative(p) || BN_is_negative(q) || BN_cmp(p, BN_value_one()) <= 0 ||
      BN_cmp(q, BN_value_one()) <= 0) {
    return std::nullopt;
  }
  const auto failed = [] {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key set-up"));
  };
  ossl::BnCtx ctx(BN_CTX_secure_new());
  ossl::Bn pq(BN_new()), p1(BN_new()), q1(BN_new()), dp(BN_new()), dq(BN_new()), qinv(BN_new());
  if (ctx == nullptr || !pq || !p1 || !q1 || !dp || !dq || !qinv ||
      BN_mul(pq.get(), p, q, ctx.get()) != 1) {
    return failed();
  }
  if (BN_cmp(pq.get(), bn(n)) != 0) return std::nullopt;
  if (BN_sub(p1.get(), p, BN_value_one()) != 1 || BN_sub(q1.get(), q, BN_value_one()) != 1 ||
      BN_mod(dp.get(), bn(d), p1.get(), ctx.get()) != 1 ||
      BN_mod(dq.get(), bn(d), q1.get(), ctx.get()) != 1) {
    return failed();
  }
  if (BN_mod_inverse(qinv.get(), q, p, ctx.get()) == nullptr) {
    // Primes that share a factor have no inverse: not a failure, a key without CRT values.
    if (ossl::FirstReason() != BN_R_NO_INVERSE) return failed();
    ossl::DropErrors();
    return std::nullopt;
  }
  return std::optional(CRTValues{BigIntAccess::Adopt(dp.release()),
                                 BigIntAccess::Adopt(dq.release()),
                                 BigIntAccess::Adopt(qinv.release())});
}

// Why `primes` are not distinct probable primes that multiply to `n`, or nothing; no primes at
// all is a key that works from D and N alone.
[[nodiscard]] Result<void> checkPrimes(const BigInt& n, const std::vector<BigInt>& primes) {
  if (primes.empty()) return {};
  const auto refused = [](std::size_t i, std::string_view why) {
    return Fail(ErrorKind::InvalidKey,
                "RSA key check: prime " + std::to_string(i + 1) + ' ' + std::string(why));
  };
  for (std::size_t i = 0; i < primes.size(); ++i) {
    const BIGNUM* p = bn(primes[i]);
    if (BN_is_negative(p) || BN_cmp(p, BN_value_one()) <= 0) return refused(i, "is not above 1");
    if (BN_cmp(p, bn(n)) >= 0) return refused(i, "is not below the modulus");
  }
  const auto failed = [] {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key check"));
  };
  ossl::BnCtx ctx(BN_CTX_secure_new());
  ossl::Bn product(BN_dup(BN_value_one()));
  if (ctx == nullptr || product == nullptr) return failed();
  for (const auto& prime : primes) {
    if (BN_mul(product.get(), product.get(), bn(prime), ctx.get()) != 1) return failed();
  }
  if (BN_cmp(product.get(), bn(n)) != 0) {
    return Fail(ErrorKind::InvalidKey, "RSA key check: the primes do not multiply to the modulus");
  }
  for (std::size_t i = 0; i < primes.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (BN_cmp(bn(primes[i]), bn(primes[j])) == 0) {
        return refused(i, "repeats prime " + std::to_string(j + 1));
      }
    }
    const int prime = BN_check_prime(bn(primes[i]), ctx.get(), nullptr);
    if (prime < 0) return failed();
    if (prime == 0) return refused(i, "is not a probable prime");
  }
  return {};
}

}  // namespace

// ---- RSAPubKey ----

namespace {

// An OpenSSL key made on first use, once, whichever thread asks first: a key that is only
// generated and written never starts OpenSSL's providers, nor reads their configuration. Only a
// key that was made is kept: a set-up that failed (memory ran out for a moment) is tried again
// by the next call.
class LazyPKey {
 public:
  template <class Make>
  [[nodiscard]] Result<EVP_PKEY*> Get(const Make& make) const {
    if (EVP_PKEY* made = ready_.load(std::memory_order_acquire)) return made;
    const std::lock_guard lock(mutex_);
    if (EVP_PKEY* made = ready_.load(std::memory_order_relaxed)) return made;
    Result<ossl::PKey> made = make();
    if (!made) return std::unexpected(std::move(made.error()));
    pkey_ = std::move(*made);
    ready_.store(pkey_.get(), std::memory_order_release);
    return pkey_.get();
  }

 private:
  mutable std::atomic<EVP_PKEY*> ready_{nullptr};
  mutable std::mutex mutex_;
  mutable ossl::PKey pkey_;
};

// OpenSSL keys for the private operation, one for each thread using it at the same moment: the
// threads that share one OpenSSL RSA key wait on the lock of its blinding values. Each is made
// on first need and kept for the next call; one that could not be made is not kept, so the next
// call tries again. They go, wiped by OpenSSL, with the pool.
class PKeyPool {
 public:
  // A key taken from the pool, back in it when the lease ends.
  class Lease {
   public:
    Lease(const PKeyPool* pool, ossl::PKey pkey) noexcept : pool_(pool), pkey_(std::move(pkey)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (pkey_ != nullptr) pool_->giveBack(std::move(pkey_));
    }
    [[nodiscard]] EVP_PKEY* get() const noexcept { return pkey_.get(); }

   private:
    const PKeyPool* pool_;
    ossl::PKey pkey_;
  };

  template <class Make>
  [[nodiscard]] Result<Lease> Take(const Make& make) const {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        ossl::PKey pkey = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this, std::move(pkey));
      }
    }
    Result<ossl::PKey> made = make();
    if (!made) return std::unexpected(std::move(made.error()));
    // Room for it among the idle ones is made now, so that giving it back cannot fail.
    const std::lock_guard lock(mutex_);
    idle_.reserve(made_ + 1);
    ++made_;
    return Lease(this, std::move(*made));
  }

 private:
  void giveBack(ossl::PKey pkey) const noexcept {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(pkey));  // within the capacity reserved when it was made
  }

  mutable std::mutex mutex_;
  mutable std::vector<ossl::PKey> idle_;
  mutable std::size_t made_ = 0;
};

}  // namespace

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
