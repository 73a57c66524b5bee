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

Error LastError(ErrorKind kind, std::string_view what) {
  std::string message(what);
  // The earliest entry is the root cause; later ones only add context.
  const unsigned long first = ERR_get_error();
  for (unsigned long code = first; code != 0; code = ERR_get_error()) {
    if (ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE) kind = ErrorKind::OutOfMemory;
  }
  if (first != 0) {
    const char* reason = ERR_reason_error_string(first);
    message += ": ";
    message += reason != nullptr ? reason : "unknown OpenSSL error";
  }
  return Error(kind, std::move(message));
}

}  // namespace quorvane::ossl
