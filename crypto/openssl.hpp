// SPDX-License-Identifier: Apache-2.0
#pragma once

// RAII owners for the OpenSSL objects the key module uses, and error text from OpenSSL's queue.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <memory>
#include <string_view>

#include <quorvane/utils/error.hpp>

namespace quorvane::ossl {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Cipher = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
// OpenSSL 3.0 has no OSSL_PARAM_clear_free: wipe each value, then free the array.
void ClearFreeParams(OSSL_PARAM* params) noexcept;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<ClearFreeParams>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
// Every BIGNUM we own may be secret, so it is always cleared when freed.
using Bn = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;

// A frame of temporaries in a BN_CTX, ended on every way out of the scope.
class BnCtxFrame {
 public:
  explicit BnCtxFrame(BN_CTX* ctx) noexcept : ctx_(ctx) { BN_CTX_start(ctx_); }
  BnCtxFrame(const BnCtxFrame&) = delete;
  BnCtxFrame& operator=(const BnCtxFrame&) = delete;
  ~BnCtxFrame() { BN_CTX_end(ctx_); }

 private:
  BN_CTX* ctx_;
};

// "<what>: <OpenSSL's reason>", draining OpenSSL's error queue so that stale entries never
// leak into a later message. Its kind is OutOfMemory when OpenSSL reports an allocation failure,
// else `kind`.
[[nodiscard]] Error LastError(ErrorKind kind, std::string_view what);

}  // namespace quorvane::ossl
