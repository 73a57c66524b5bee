// SPDX-License-Identifier: Apache-2.0
// The key-file texts read from memory, and the public key recovered from the private text.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorvane/crypto/rsa_formats.hpp>

// Input: public key text, NUL, private key text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const auto split = all.find('\0');
  const std::string_view publicText = all.substr(0, split);
  const std::string_view privateText =
      split == std::string_view::npos ? std::string_view() : all.substr(split + 1);
  if (auto pub = rsa::ParsePublicKeyText(publicText)) {
    // What the text gives, the key writes back in its one spelling, which reads the same.
    auto text = rsa::PublicKeyText(*pub);
    if (!text) std::abort();
    auto again = rsa::ParsePublicKeyText(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!again || !(again->N() == pub->N()) || again->E() != pub->E()) std::abort();
  }
  if (auto pair = rsa::ParseKeyTexts(publicText, privateText)) {
    auto text = rsa::PrivateKeyText(*pair);
    if (!text) std::abort();
  }
  if (auto recovered = rsa::RecoverPublicKeyFromText(privateText)) {
    // A recovered key is a checked one: its exponent is odd and above 1.
    if (recovered->E() < 3 || recovered->E() % 2 == 0) std::abort();
  }
  return 0;
}
