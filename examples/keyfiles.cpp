// SPDX-License-Identifier: Apache-2.0
// Uses the key files that `quorvane gen-des` and `quorvane gen-rsa` wrote in a directory:
// encrypts and decrypts a file's bytes, then signs them and verifies the signature. With an
// output prefix it also writes the cipher text to PREFIX.enc and the signature to PREFIX.sig.
//
//   keyfiles KEY-DIR FILE [PREFIX]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>

namespace {

int fail(const quorvane::Error& error) {
  std::fprintf(stderr, "keyfiles: %s\n", error.message().c_str());
  return 1;
}

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// The message and the outputs are the program's own files: the library reads and writes key
// files only.
std::optional<std::vector<std::uint8_t>> readAll(const char* path) {
  const File file(std::fopen(path, "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> content;
  std::uint8_t chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) != 0) {
    content.insert(content.end(), chunk, chunk + got);
  }
  if (std::ferror(file.get()) != 0) return std::nullopt;
  return content;
}

bool writeAll(const std::string& path, std::span<const std::uint8_t> bytes) {
  File file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return false;
  }
  return std::fclose(file.release()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: keyfiles KEY-DIR FILE [PREFIX]\n");
    return 2;
  }
  const std::filesystem::path keys = argv[1];
  const auto content = readAll(argv[2]);
  if (!content) {
    std::perror(argv[2]);
    return 1;
  }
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
      if (!writeAll(prefix + suffix, *bytes)) {
        std::perror((prefix + suffix).c_str());
        return 1;
      }
    }
  }
  return 0;
}
