// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/openssl.hpp>

#include <openssl/err.h>

#include <cstdint>
#include <span>
#include <string>

#include <quorvane/utils/secure_internal.hpp>

namespace quorvane::ossl {

void ClearFreeParams(OSSL_PARAM* params) noexcept {
  if (params == nullptr) return;
  for (OSSL_PARAM* p = params; p->key != nullptr; ++p) {
    utils::Wipe(p->data, p->data_size);  // a parameter may have a size and no data
  }
  OSSL_PARAM_free(params);
}

namespace {

// The scope that the calling thread is in; a plain pointer, so the thread needs no destructor.
thread_local ErrorScope* innermost = nullptr;

// Separates a scope's entries from those it found: nothing else queues this code.
constexpr unsigned long kSeparator = ERR_PACK(ERR_LIB_USER, 0, 0x71D);

void pushSeparator() noexcept {
  ERR_new();
  ERR_set_debug(nullptr, 0, nullptr);
  ERR_set_error(ERR_LIB_USER, 0x71D, nullptr);
}

}  // namespace

// With entries already queued, the scope marks the caller's last one and queues a separator
// above it: what lies above the separator is the scope's. With none, the whole queue is its.
void ErrorScope::begin() noexcept {
  inherited_ = ERR_peek_last_error() != 0;
  if (inherited_) {
    ERR_set_mark();
    pushSeparator();
  }
}

ErrorScope::ErrorScope() noexcept : outer_(innermost) {
  begin();
  innermost = this;
}

ErrorScope::~ErrorScope() {
  if (inherited_) {
    ERR_pop_to_mark();
  } else {
    ERR_clear_error();
  }
  innermost = outer_;
}

unsigned long OwnFirstError() noexcept {
  if (innermost == nullptr || !innermost->inherited_) return ERR_peek_error();
  // OpenSSL 3.0 reads a queue at its two ends only: above the separator, the latest entry.
  const unsigned long last = ERR_peek_last_error();
  return last == kSeparator ? 0 : last;
}

int FirstReason() noexcept {
  return ERR_GET_REASON(OwnFirstError());
}

void DropErrors() noexcept {
  if (innermost == nullptr || !innermost->inherited_) {
    ERR_clear_error();
    return;
  }
  ERR_pop_to_mark();
  innermost->begin();
}

Error LastError(std::string_view what) {
  std::string message(what);
  const unsigned long first = OwnFirstError();
  DropErrors();
  if (first != 0) {
    const char* reason = ERR_reason_error_string(first);
    message += ": ";
    message += reason != nullptr ? reason : "unknown OpenSSL error";
  }
  return Error(std::move(message));
}

}  // namespace quorvane::ossl
