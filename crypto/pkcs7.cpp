// SPDX-License-Identifier: Apache-2.0
#include <quorvane/crypto/pkcs7.hpp>

#include <string>

#include <quorvane/crypto/pkcs7_internal.hpp>
#include <quorvane/utils/ct_internal.hpp>

namespace quorvane::pkcs7 {

Result<utils::SecureBytes> Pkcs7Pad(std::span<const std::uint8_t> content, int mod) {
  if (mod < 1 || mod > 255) {
    return Fail(ErrorKind::InvalidArgument,
                "PKCS#7 block size " + std::to_string(mod) + " is outside 1..255");
  }
  const auto block = static_cast<std::size_t>(mod);
  const auto complement = static_cast<std::uint8_t>(block - content.size() % block);
  utils::SecureBytes padded;
  padded.reserve(content.size() + complement);
  padded.assign(content.begin(), content.end());
  padded.insert(padded.end(), complement, complement);
  return padded;
}

Result<std::size_t> UnpaddedSize(std::span<const std::uint8_t> content) {
  if (content.empty()) {
    return Fail(ErrorKind::InvalidArgument, "PKCS#7 padding missing: the content is empty");
  }
  // The padding count is where decryption stops being constant-time: the documented oracle.
  const std::size_t count = ct::Public(content.back());
  // The count comes from clear text, so the message does not repeat it.
  if (count > content.size()) {
    return Fail(ErrorKind::InvalidArgument, "PKCS#7 padding longer than the content");
  }
  return content.size() - count;
}

Result<utils::SecureBytes> Pkcs7Unpad(std::span<const std::uint8_t> content) {
  auto size = UnpaddedSize(content);
  if (!size) return std::unexpected(std::move(size.error()));
  return utils::SecureBytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(*size));
}

}  // namespace quorvane::pkcs7
