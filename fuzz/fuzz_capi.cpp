// SPDX-License-Identifier: Apache-2.0
// The C interface on fuzz_des's and fuzz_rsa's inputs: each input is read both ways, through
// the C calls only. Every failure is a negative code with a one-line message, every size query
// is answered and then honoured.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <quorvane/quorvane.h>

#include "memfile.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// A status is one of the codes; a failure leaves a non-empty message of one line, and an errno
// when it was the file system's.
int checked(int status) {
  require(status <= QV_OK && std::string_view(qv_status_text(status)) != "unknown status");
  if (status != QV_OK) {
    const std::string_view message = qv_last_error();
    require(!message.empty() && message.find('\n') == std::string_view::npos);
    require((qv_last_errno() != 0) == (status == QV_ERROR_FILE_SYSTEM));
  }
  return status;
}

// Calls `call(out, &size)` with a size query first, then a buffer of the answered size.
template <class Call>
int sized(std::vector<std::uint8_t>& out, Call call) {
  std::size_t size = 0;
  int status = checked(call(nullptr, &size));
  if (status != QV_ERROR_BUFFER_TOO_SMALL) return status;
  out.assign(size, 0);
  status = checked(call(out.data(), &size));
  require(status != QV_ERROR_BUFFER_TOO_SMALL);
  if (status == QV_OK) {
    require(size <= out.size());
    out.resize(size);
  }
  return status;
}

// fuzz_des's input: a length byte, the key file, then a cipher text.
void desInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t keySize = std::min<std::size_t>(data[0], size - 1);
  const quorvane::fuzz::MemFile keyFile(data + 1, keySize);
  const std::uint8_t* ciphered = data + 1 + keySize;
  const std::size_t cipheredSize = size - 1 - keySize;

  qv_des_key* key = nullptr;
  require(checked(qv_des_load(keyFile.path().c_str(), &key)) == QV_OK && key != nullptr);
  std::vector<std::uint8_t> clear;
  if (sized(clear, [&](std::uint8_t* out, std::size_t* len) {
        return qv_des_decrypt(key, ciphered, cipheredSize, out, len);
      }) == QV_OK) {
    require(clear.size() + 8 <= cipheredSize);
  }
  // What encrypts, decrypts back.
  std::vector<std::uint8_t> again;
  if (sized(again, [&](std::uint8_t* out, std::size_t* len) {
        return qv_des_encrypt(key, ciphered, cipheredSize, out, len);
      }) == QV_OK) {
    std::vector<std::uint8_t> back;
    require(sized(back, [&](std::uint8_t* out, std::size_t* len) {
              return qv_des_decrypt(key, again.data(), again.size(), out, len);
            }) == QV_OK);
    require(back.size() == cipheredSize &&
            (cipheredSize == 0 || std::memcmp(back.data(), ciphered, cipheredSize) == 0));
  }
  qv_des_free(key);
}

// fuzz_rsa's input (RSAInput), through the C calls.
void rsaInput(const std::uint8_t* data, std::size_t size) {
  const auto [publicText, privateText, signature] = quorvane::fuzz::RSAInput::Split(data, size);
  const quorvane::fuzz::MemFile publicFile(reinterpret_cast<const std::uint8_t*>(publicText.data()),
                                           publicText.size());
  const quorvane::fuzz::MemFile privateFile(
      reinterpret_cast<const std::uint8_t*>(privateText.data()), privateText.size());
  static constexpr std::uint8_t kMessage[] = {'m', 's', 'g'};
  const auto* sig = reinterpret_cast<const std::uint8_t*>(signature.data());

  qv_rsa_pubkey* pub = nullptr;
  if (checked(qv_rsa_pubkey_load(publicFile.path().c_str(), &pub)) == QV_OK) {
    const int verified =
        checked(qv_rsa_pubkey_verify(pub, kMessage, sizeof kMessage, sig, signature.size()));
    require(verified != QV_OK || !signature.empty());
    std::size_t bits = 0;
    std::int64_t e = 0;
    require(checked(qv_rsa_pubkey_bits(pub, &bits)) == QV_OK);
    require(checked(qv_rsa_pubkey_exponent(pub, &e)) == QV_OK);
    std::vector<std::uint8_t> decimal;
    const int status = sized(decimal, [&](std::uint8_t* out, std::size_t* len) {
      return qv_rsa_pubkey_modulus(pub, reinterpret_cast<char*>(out), len);
    });
    require(status == QV_OK && !decimal.empty() && decimal.back() == '\0' &&
            std::strlen(reinterpret_cast<const char*>(decimal.data())) + 1 == decimal.size());
  }
  qv_rsa_pubkey_free(pub);

  qv_rsa_key* key = nullptr;
  if (checked(qv_rsa_load(publicFile.path().c_str(), privateFile.path().c_str(), &key)) == QV_OK) {
    qv_rsa_pubkey* half = nullptr;
    require(checked(qv_rsa_public_key(key, &half)) == QV_OK);
    std::size_t bits = 0;
    require(checked(qv_rsa_pubkey_bits(half, &bits)) == QV_OK);
    const bool valid = checked(qv_rsa_validate(key)) == QV_OK;
    // Keep each run short: signing with a huge modulus is slow, not wrong.
    std::vector<std::uint8_t> made;
    if (bits <= 4096 && sized(made, [&](std::uint8_t* out, std::size_t* len) {
                          return qv_rsa_sign(key, kMessage, sizeof kMessage, out, len);
                        }) == QV_OK) {
      require(made.size() == (bits + 7) / 8);
      if (valid) {
        require(checked(qv_rsa_pubkey_verify(half, kMessage, sizeof kMessage, made.data(),
                                             made.size())) == QV_OK);
      }
    }
    qv_rsa_pubkey_free(half);
  }
  qv_rsa_free(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  desInput(data, size);
  rsaInput(data, size);
  return 0;
}
