#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <string>

#include "crypto/openssl.hpp"
#include "crypto/rsa.hpp"
#include "crypto/rsa_internal.hpp"

namespace quorvane::rsa {

namespace {

Result<BigInt> param(const EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) {
    return std::unexpected(ossl::LastError("RSA key generation"));
  }
  return BigInt(bn);
}

}  // namespace

Result<RSAKey> GenRSAKeys(std::int64_t size) {
  if (size < kMinKeyBits || size > kMaxKeyBits) {
    return Fail("RSA key size " + std::to_string(size) + " is not supported: it must be " +
                std::to_string(kMinKeyBits) + " to " + std::to_string(kMaxKeyBits) + " bits");
  }
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  ossl::Bn e(BN_new());
  EVP_PKEY* generated = nullptr;
  if (ctx == nullptr || e == nullptr || BN_set_word(e.get(), kPublicExponent) != 1 ||
      EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(size)) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 ||
      EVP_PKEY_generate(ctx.get(), &generated) != 1) {
    return std::unexpected(ossl::LastError("RSA key generation"));
  }
  const ossl::PKey pkey(generated);
  auto n = param(pkey.get(), OSSL_PKEY_PARAM_RSA_N);
  auto d = param(pkey.get(), OSSL_PKEY_PARAM_RSA_D);
  auto p = param(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
  auto q = param(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
  auto dp = param(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
  auto dq = param(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
  auto qinv = param(pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  for (const auto* value : {&n, &d, &p, &q, &dp, &dq, &qinv}) {
    if (!*value) return std::unexpected(value->error());
  }
  if (n->BitLength() != size) {
    return Fail("RSA key generation: got a " + std::to_string(n->BitLength()) +
                "-bit modulus for a " + std::to_string(size) + "-bit key");
  }
  std::vector<BigInt> primes;
  primes.push_back(std::move(*p));
  primes.push_back(std::move(*q));
  return RSAKey(RSAPubKey(std::move(*n), kPublicExponent), std::move(*d), std::move(primes),
                CRTValues{std::move(*dp), std::move(*dq), std::move(*qinv)});
}

}  // namespace quorvane::rsa
