// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/secure.hpp>

#include <openssl/crypto.h>

#include <quorvane/utils/secure_internal.hpp>

namespace quorvane::utils {

void Wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) {
    OPENSSL_cleanse(data, size);
  }
}

void WipingAllocatorBase::WipeBlock(void* data, std::size_t size) noexcept {
  Wipe(data, size);
}

}  // namespace quorvane::utils
