// SPDX-License-Identifier: Apache-2.0
#pragma once

// Base64 in the two spellings that key formats use; strict on input. Not installed.

#include <cstdint>
#include <span>
#include <string_view>

#include <quorvane/utils/error.hpp>
#include <quorvane/utils/secure.hpp>

namespace quorvane::base64 {

enum class Alphabet {
  Standard,  // RFC 4648 section 4: "+/", "=" padding (OpenSSH)
  Url,       // RFC 4648 section 5: "-_", no padding (JWK)
};

// Appends the encoding of `data` to `out`; padded for Standard when `pad`, never for Url.
void Encode(std::span<const std::uint8_t> data, Alphabet alphabet, bool pad,
            utils::SecureBytes& out);

// The bytes of `text`, which must be the exact encoding of them: padded to a multiple of four
// for Standard, unpadded for Url, no other character, no stray bits in the last one. Errors
// (the text is never quoted): "a character outside the base64url alphabet", "padding",
// "a truncated encoding", "stray bits after the last byte".
[[nodiscard]] Result<utils::SecureBytes> Decode(std::string_view text, Alphabet alphabet);

}  // namespace quorvane::base64
