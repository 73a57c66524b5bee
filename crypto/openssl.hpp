// SPDX-License-Identifier: Apache-2.0
#pragma once

// RAII owners for the OpenSSL objects the key module uses, and error text from OpenSSL's queue.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <memory>
#include <string_view>
#include <vector>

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

// Leaves the calling thread's OpenSSL error queue as the caller had it: every public call of the
// library holds one, so whatever OpenSSL queues during the call is dropped when it returns, and
// an entry the caller (a host program) queued before is never read as the library's. The
// caller's entries are set aside for the scope and put back, unchanged, at its end. Scopes
// nest; the helpers below read and drop only the innermost scope's entries.
class ErrorScope {
 public:
  ErrorScope() noexcept;
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;
  ~ErrorScope();

  struct Entry;

 private:
  friend unsigned long OwnFirstError() noexcept;
  friend void DropErrors() noexcept;
  friend Error LastError(ErrorKind kind, std::string_view what);
  void separate() noexcept;

  ErrorScope* outer_;
  std::vector<Entry>* setAside_ = nullptr;  // the caller's entries, oldest first
  // Entries of the caller's that could not be set aside (memory ran out) stay below a mark
  // and a separator; above the separator, only the latest entry can be read. Those set aside
  // before memory ran out are put back after them: all are kept, their order not.
  bool separated_ = false;
};

// The earliest entry of this scope, the root cause (or its latest, when memory ran out while
// the caller's entries were set aside); 0 when it has none.
[[nodiscard]] unsigned long OwnFirstError() noexcept;

// The reason code of OwnFirstError(), or 0.
[[nodiscard]] int FirstReason() noexcept;

// Drops this scope's entries, once they have been read or are of no concern.
void DropErrors() noexcept;

// For the constant-time check: `number`, derived from secrets but itself public (a new key's
// modulus), is made again from its bytes so that memcheck sees it defined. No code elsewhere.
void DeclassifyNumber(BIGNUM* number) noexcept;

// "<what>: <OpenSSL's reason>" from this scope's entries, which it drops so that they never
// leak into a later message. Its kind is OutOfMemory when memory ran out (see openssl.cpp),
// else `kind`.
[[nodiscard]] Error LastError(ErrorKind kind, std::string_view what);

}  // namespace quorvane::ossl
