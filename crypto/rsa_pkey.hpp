// SPDX-License-Identifier: Apache-2.0
#pragma once

// The OpenSSL keys made from an RSA key's numbers: the checks of those numbers, the set-up,
// and the keys kept for the next call; not installed.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/utils/error.hpp>

namespace quorvane::rsa::detail {

inline const BIGNUM* bn(const BigInt& value) noexcept {
  return BigIntAccess::Get(value);
}

[[nodiscard]] Result<void> checkPublic(const BigInt& n, std::int64_t e);
bool pushBn(OSSL_PARAM_BLD* bld, const char* name, const BigInt& value);
bool pushExponent(OSSL_PARAM_BLD* bld, ossl::Bn& holder, std::int64_t e);
[[nodiscard]] Result<std::optional<CRTValues>> rebuildCrt(const BigInt& n, const BigInt& d,
                                                          const std::vector<BigInt>& primes);
[[nodiscard]] Result<void> checkPrimes(const BigInt& n, const std::vector<BigInt>& primes);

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

}  // namespace quorvane::rsa::detail
