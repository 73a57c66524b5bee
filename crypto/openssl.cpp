// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/openssl.hpp>

#include <openssl/err.h>
#include <openssl/evperr.h>
#include <pthread.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <quorvane/utils/ct_internal.hpp>
#include <quorvane/utils/secure_internal.hpp>

namespace quorvane::ossl {

void ClearFreeParams(OSSL_PARAM* params) noexcept {
  if (params == nullptr) return;
  for (OSSL_PARAM* p = params; p->key != nullptr; ++p) {
    // A parameter may have a size and no data. A number's size is its key's, public, and so is
    // where it lies, which follows from the sizes before it.
    utils::Wipe(ct::Public(p->data), ct::Public(p->data_size));
  }
  OSSL_PARAM_free(params);
}

struct ErrorScope::Entry {
  unsigned long code;
  std::string file, function, data;
  int line;
  bool hasData;
};

namespace {

// The scope that the calling thread is in. A key rather than a thread_local: a library loaded
// at run time would get its thread-local block from malloc on first use, and glibc ends the
// process when that fails.
struct ScopeKey {
  bool made;
  pthread_key_t key;
};

const ScopeKey& scopeKey() noexcept {
  static const ScopeKey key = [] {
    ScopeKey made{};
    made.made = pthread_key_create(&made.key, nullptr) == 0;
    return made;
  }();
  return key;
}

ErrorScope* innermost() noexcept {
  const ScopeKey& k = scopeKey();
  return k.made ? static_cast<ErrorScope*>(pthread_getspecific(k.key)) : nullptr;
}

void setInnermost(ErrorScope* scope) noexcept {
  const ScopeKey& k = scopeKey();
  if (k.made) (void)pthread_setspecific(k.key, scope);
}

// Separates a scope's entries from the caller's it could not set aside: nothing else queues it.
constexpr int kSeparatorReason = 0x71D;
constexpr unsigned long kSeparator = ERR_PACK(ERR_LIB_USER, 0, kSeparatorReason);

// Takes the caller's entries off the queue, oldest first; false, with the rest left in place,
// when memory runs out.
bool setAside(std::vector<ErrorScope::Entry>& entries) noexcept {
  try {
    entries.reserve(ERR_NUM_ERRORS);
    for (;;) {
      const char *file = nullptr, *function = nullptr, *data = nullptr;
      int line = 0, flags = 0;
      const unsigned long code = ERR_peek_error_all(&file, &line, &function, &data, &flags);
      if (code == 0) return true;
      const bool hasData = (flags & ERR_TXT_STRING) != 0 && data != nullptr;
      entries.push_back({code, file != nullptr ? file : "", function != nullptr ? function : "",
                         hasData ? data : "", line, hasData});
      (void)ERR_get_error();
    }
  } catch (...) {
    return false;
  }
}

void putBack(const std::vector<ErrorScope::Entry>& entries) noexcept {
  for (const auto& e : entries) {
    ERR_new();
    ERR_set_debug(e.file.empty() ? nullptr : e.file.c_str(), e.line,
                  e.function.empty() ? nullptr : e.function.c_str());
    if (e.hasData) {
      ERR_set_error(ERR_GET_LIB(e.code), ERR_GET_REASON(e.code), "%s", e.data.c_str());
    } else {
      ERR_set_error(ERR_GET_LIB(e.code), ERR_GET_REASON(e.code), nullptr);
    }
  }
}

}  // namespace

void ErrorScope::separate() noexcept {
  separated_ = ERR_peek_last_error() != 0;
  if (separated_) {
    ERR_set_mark();
    ERR_new();
    ERR_set_debug(nullptr, 0, nullptr);
    ERR_set_error(ERR_LIB_USER, kSeparatorReason, nullptr);
  }
}

ErrorScope::ErrorScope() noexcept : outer_(innermost()) {
  if (ERR_peek_error() != 0) {
    try {
      setAside_ = new std::vector<Entry>();
    } catch (...) {
      setAside_ = nullptr;
    }
    if (setAside_ == nullptr || !setAside(*setAside_)) separate();
  }
  setInnermost(this);
}

ErrorScope::~ErrorScope() {
  if (separated_) {
    ERR_pop_to_mark();
  } else {
    ERR_clear_error();
  }
  if (setAside_ != nullptr) {
    putBack(*setAside_);
    delete setAside_;
  }
  setInnermost(outer_);
}

unsigned long OwnFirstError() noexcept {
  const ErrorScope* scope = innermost();
  if (scope == nullptr || !scope->separated_) return ERR_peek_error();
  // OpenSSL 3.0 reads a queue at its two ends only: above the separator, the latest entry.
  const unsigned long last = ERR_peek_last_error();
  return last == kSeparator ? 0 : last;
}

int FirstReason() noexcept {
  return ERR_GET_REASON(OwnFirstError());
}

void DropErrors() noexcept {
  ErrorScope* scope = innermost();
  if (scope == nullptr || !scope->separated_) {
    ERR_clear_error();
    return;
  }
  ERR_pop_to_mark();
  scope->separate();
}

void DeclassifyNumber([[maybe_unused]] BIGNUM* number) noexcept {
#ifdef QUORVANE_CT_CHECK
  std::array<unsigned char, 4096> bytes{};
  const int size = ct::Public(BN_num_bytes(number));
  if (size <= 0 || static_cast<std::size_t>(size) > bytes.size()) return;
  if (ct::Public(BN_bn2bin(number, bytes.data())) != size) return;
  ct::Public(bytes.data(), bytes.size());
  (void)BN_bin2bn(bytes.data(), size, number);
#endif
}

namespace {

// Whether a failure with this root reason (0: none at all) is memory running out. OpenSSL 3.0
// often loses the reason of a failed allocation: it queues nothing (its error state could not
// be had), "internal error", "initialization error" or only the library that called ("BN lib").
// The library hands OpenSSL inputs it has checked, and the failures it can take apart from
// these (a signature above the modulus) it does: what is left names no cause of its own.
bool outOfMemory(unsigned long code) noexcept {
  if (code == 0) return true;
  const int reason = ERR_GET_REASON(code);
  const bool calledLibrary = (reason & ERR_RFLAG_COMMON) != 0 && (reason & ERR_RFLAG_FATAL) == 0;
  return reason == ERR_R_MALLOC_FAILURE || reason == ERR_R_INTERNAL_ERROR ||
         reason == ERR_R_INIT_FAIL || calledLibrary ||
         (ERR_GET_LIB(code) == ERR_LIB_EVP && reason == EVP_R_INITIALIZATION_ERROR);
}

}  // namespace

Error LastError(ErrorKind kind, std::string_view what) {
  std::string message(what);
  const unsigned long first = OwnFirstError();
  // A failed allocation anywhere among this scope's entries is memory running out too, where
  // they can all be read.
  bool noMemory = outOfMemory(first);
  if (const ErrorScope* scope = innermost(); scope == nullptr || !scope->separated_) {
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
      noMemory = noMemory || ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE;
    }
  }
  DropErrors();
  const char* reason = first != 0 ? ERR_reason_error_string(first) : nullptr;
  if (noMemory) kind = ErrorKind::OutOfMemory;
  if (noMemory && (first == 0 || ERR_GET_REASON(first) != ERR_R_MALLOC_FAILURE)) {
    message += ": out of memory";
    if (reason != nullptr) {
      message += " (";
      message += reason;
      message += ')';
    }
  } else if (first != 0) {
    message += ": ";
    message += reason != nullptr ? reason : "unknown OpenSSL error";
  }
  return Error(kind, std::move(message));
}

}  // namespace quorvane::ossl
