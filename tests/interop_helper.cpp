// SPDX-License-Identifier: Apache-2.0
// The C++ API from the command line: signs, verifies, encrypts and decrypts with the key files
// in a directory, for checks that compare other tools' bytes with the library's.
//
//   quorvane_interop_helper KEY-DIR sign|encrypt|decrypt IN OUT
//   quorvane_interop_helper KEY-DIR verify MESSAGE SIGNATURE
//   quorvane_interop_helper KEY-DIR validate
// The key files are KEY-DIR/des-key, KEY-DIR/rsa-key.pub and KEY-DIR/rsa-key; a failure prints
// the library's message after the program's name.

#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/utils/utils_internal.hpp>

namespace {

int fail(const quorvane::Error& error) {
  std::fprintf(stderr, "quorvane_interop_helper: %s\n", error.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view action = argc > 2 ? argv[2] : "";
  if (argc != (action == "validate" ? 3 : 5)) {
    std::fprintf(stderr,
                 "usage: quorvane_interop_helper KEY-DIR "
                 "sign|verify|encrypt|decrypt IN OUT, or KEY-DIR validate\n");
    return 2;
  }
  const std::filesystem::path keys = argv[1];
  if (action == "validate") {
    const auto pair = quorvane::rsa::LoadRSAKeys(keys / "rsa-key.pub", keys / "rsa-key");
    if (!pair) return fail(pair.error());
    const auto valid = pair->Validate();
    return valid ? 0 : fail(valid.error());
  }
  const auto in = quorvane::utils::ReadFile(argv[3]);
  if (!in) return fail(in.error());
  const std::span<const std::uint8_t> input(in->data(), in->size());

  const auto write = [&](std::span<const std::uint8_t> bytes) {
    const auto written = quorvane::utils::WriteFile(argv[4], bytes, 0600);
    return written ? 0 : fail(written.error());
  };
  if (action == "sign") {
    const auto pair = quorvane::rsa::LoadRSAKeys(keys / "rsa-key.pub", keys / "rsa-key");
    if (!pair) return fail(pair.error());
    const auto signature = pair->Sign(input);
    return signature ? write(*signature) : fail(signature.error());
  }
  if (action == "verify") {
    const auto key = quorvane::rsa::LoadRSAPubKey(keys / "rsa-key.pub");
    if (!key) return fail(key.error());
    const auto signature = quorvane::utils::ReadFile(argv[4]);
    if (!signature) return fail(signature.error());
    const auto verified = key->VerifySignature(input, *signature);
    return verified ? 0 : fail(verified.error());
  }
  if (action == "encrypt" || action == "decrypt") {
    const auto key = quorvane::des::LoadDESKey(keys / "des-key");
    if (!key) return fail(key.error());
    if (action == "encrypt") {
      const auto ciphered = key->Crypt(input);
      return ciphered ? write(*ciphered) : fail(ciphered.error());
    }
    const auto clear = key->Decrypt(input);
    return clear ? write(*clear) : fail(clear.error());
  }
  std::fprintf(stderr, "quorvane_interop_helper: no action `%s'\n", argv[2]);
  return 2;
}
