// SPDX-License-Identifier: Apache-2.0
// Triple-DES: a key file of any content, then Decrypt of the rest; and Pkcs7Unpad alone.

#include <cstdint>
#include <cstdlib>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/pkcs7.hpp>

#include "memfile.hpp"

// Input: one byte giving the key file's length (then that many bytes), then the cipher text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) return 0;
  const std::size_t keySize = std::min<std::size_t>(data[0], size - 1);
  const fuzz::MemFile keyFile(data + 1, keySize);
  const std::span<const std::uint8_t> ciphered(data + 1 + keySize, size - 1 - keySize);

  if (auto unpadded = pkcs7::Pkcs7Unpad(ciphered); unpadded && unpadded->size() > ciphered.size()) {
    std::abort();
  }
  auto key = des::LoadDESKey(keyFile.path());
  if (!key) std::abort();  // a memory file is always readable
  auto clear = key->Decrypt(ciphered);
  if (clear && clear->size() > ciphered.size()) std::abort();
  if (key->Bytes().size() == des::kKeySize) {
    // What Crypt makes, Decrypt takes back.
    auto again = key->Crypt(ciphered);
    if (!again) std::abort();
    auto back = key->Decrypt(*again);
    if (!back || !std::equal(back->begin(), back->end(), ciphered.begin(), ciphered.end())) {
      std::abort();
    }
  }
  return 0;
}
