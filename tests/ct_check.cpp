// SPDX-License-Identifier: Apache-2.0
// The key module's secret work under valgrind's memcheck, in a build that marks secrets as
// undefined (QUORVANE_CT_CHECK): key generation from random bytes, Sign, Crypt, and Decrypt up
// to its padding count. Memcheck then reports every branch and memory index that depends on a
// secret; the check runs with one suppression rule for libcrypto, whose constant-time claims
// are OpenSSL's own. With --plant, one branch on a key byte is added here, which the check must
// report.
#include <cstdio>
#include <cstring>
#include <vector>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/utils/ct_internal.hpp>

namespace {

int failed(const char* what, const quorvane::Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.message().c_str());
  return 1;
}

// A planted leak: a branch on a secret, with work on one side only.
[[gnu::noinline]] void plantedBranchOnAKeyByte(const quorvane::des::DESKey& key) {
  if ((key.Bytes()[0] & 1) != 0) std::puts("the key's first byte is odd");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  const bool plant = argc > 1 && std::strcmp(argv[1], "--plant") == 0;

  auto des = des::GenDESKey();  // its bytes come from getrandom, secret from the start
  if (!des) return failed("GenDESKey", des.error());
  std::vector<std::uint8_t> clear(100);
  for (std::size_t i = 0; i < clear.size(); ++i)
    clear[i] = static_cast<std::uint8_t>(i);
  ct::Secret(clear.data(), clear.size());
  auto ciphered = des->Crypt(clear);
  if (!ciphered) return failed("Crypt", ciphered.error());
  ct::Public(ciphered->data(), ciphered->size());  // what leaves Crypt is public
  auto decrypted = des->Decrypt(*ciphered);
  if (!decrypted) return failed("Decrypt", decrypted.error());
  // The harness's own comparison looks at the clear text: declassified first.
  ct::Public(decrypted->data(), decrypted->size());
  ct::Public(clear.data(), clear.size());
  if (decrypted->size() != clear.size() ||
      std::memcmp(decrypted->data(), clear.data(), clear.size()) != 0) {
    std::fputs("Decrypt did not give the clear text back\n", stderr);
    return 1;
  }

  auto rsa = rsa::GenRSAKeys(1024);  // every number made from secret random bytes
  if (!rsa) return failed("GenRSAKeys", rsa.error());
  const std::vector<std::uint8_t> message(64, 0x61);
  auto signature = rsa->Sign(message);
  if (!signature) return failed("Sign", signature.error());
  if (auto verified = rsa->PublicKey().VerifySignature(message, *signature); !verified) {
    return failed("VerifySignature", verified.error());
  }
  if (plant) plantedBranchOnAKeyByte(*des);
  std::puts("secret work done");
  return 0;
}
