// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/openssl.hpp>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

namespace quorvane::rsa {
namespace {

// Puts known errors on OpenSSL's per-thread queue and checks what LastError makes of them. The
// allocation failure overrides the kind passed in; the other error keeps it.
TEST(OpenSSLErrors, AnAllocationFailureIsOutOfMemoryWhateverTheCallerExpected) {
  ERR_raise(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
  const auto lack = ossl::LastError(ErrorKind::Internal, "RSA key set-up");
  EXPECT_EQ(lack.kind(), ErrorKind::OutOfMemory) << lack.message();
  EXPECT_TRUE(lack.message().starts_with("RSA key set-up: ")) << lack.message();
  ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  const auto other = ossl::LastError(ErrorKind::InvalidKey, "RSA key check");
  EXPECT_EQ(other.kind(), ErrorKind::InvalidKey);
  EXPECT_EQ(other.message(), "RSA key check: data too large for modulus");
  // Both errors must be consumed, or a stale one could be reported for a later call.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace quorvane::rsa
