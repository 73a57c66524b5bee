// SPDX-License-Identifier: Apache-2.0
// Uses the key files that `quorvane gen-des` and `quorvane gen-rsa` wrote in a directory:
// encrypts and decrypts a file's bytes, then signs them and verifies the signature. With an
// output prefix it also writes the cipher text to PREFIX.enc and the signature to PREFIX.sig.
//
//   keyfiles KEY-DIR FILE [PREFIX]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/utils/utils.hpp>

namespace {

int fail(const quorvane::Error& error) {
  std::fprintf(stderr, "keyfiles: %s\n", error.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: keyfiles KEY-DIR FILE [PREFIX]\n");
    return 2;
  }
  const std::filesystem::path keys = argv[1];
  const auto content = quorvane::utils::ReadFile(argv[2]);
  if (!content) return fail(content.error());
  const std::span<const std::uint8_t> message(content->data(), content->size());

  const auto desKey = quorvane::des::LoadDESKey(keys / "des-key");
  if (!desKey) return fail(desKey.error());
  const auto ciphered = desKey->Crypt(message);
  if (!ciphered) return fail(ciphered.error());
  const auto clear = desKey->Decrypt(*ciphered);
  if (!clear) return fail(clear.error());
  if (!std::equal(clear->begin(), clear->end(), message.begin(), message.end())) {
    std::fprintf(stderr, "keyfiles: decryption did not give the clear text back\n");
    return 1;
  }
  std::printf("encrypted %zu bytes into %zu and back\n", message.size(), ciphered->size());

  const auto rsaKey = quorvane::rsa::LoadRSAKeys(keys / "rsa-key.pub", keys / "rsa-key");
  if (!rsaKey) return fail(rsaKey.error());
  const auto signature = rsaKey->Sign(message);
  if (!signature) return fail(signature.error());
  const auto publicKey = quorvane::rsa::LoadRSAPubKey(keys / "rsa-key.pub");
  if (!publicKey) return fail(publicKey.error());
  if (auto verified = publicKey->VerifySignature(message, *signature); !verified) {
    return fail(verified.error());
  }
  std::printf("signed with a %d-bit key and verified\n", rsaKey->PublicKey().N().BitLength());
  if (argc == 4) {
    const std::string prefix = argv[3];
    for (const auto& [suffix, bytes] :
         {std::pair{".enc", &*ciphered}, std::pair{".sig", &*signature}}) {
      if (auto written = quorvane::utils::WriteFile(prefix + suffix, *bytes, 0644); !written) {
        return fail(written.error());
      }
    }
  }
  return 0;
}
