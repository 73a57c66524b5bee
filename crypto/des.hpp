// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include <quorvane/utils/error.hpp>
#include <quorvane/utils/export.hpp>
#include <quorvane/utils/secure.hpp>

/// Three-key Triple-DES: the key, its key file and CBC encryption with PKCS#7 padding.
namespace quorvane::des {

inline constexpr std::size_t kKeySize = 24;   ///< three DES keys, in EDE order
inline constexpr std::size_t kBlockSize = 8;  ///< also the length of the IV

/// A byte string; usable by the cipher when it is kKeySize bytes long. Any length can be held,
/// stored and loaded: the cipher refuses a wrong length when the key is used. A key does not
/// change once made: its const operations may run from many threads at once.
class QUORVANE_EXPORT DESKey {
 public:
  /// An empty key, which the cipher refuses.
  DESKey() = default;
  /// A key of these bytes, copied into memory that is wiped when freed.
  explicit DESKey(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  /// The key's bytes: secret, and valid as long as the key.
  [[nodiscard]] std::span<const std::uint8_t> Bytes() const noexcept { return bytes_; }

  /// Writes the raw bytes: a new file is created 0600 (less the umask); an existing file of
  /// this user's is replaced whole with its group and mode kept, so the path holds the old key
  /// or the new one whatever happens, and any other is rewritten in place. Refused in a sticky
  /// directory at a link or file that another user planted (quorvane-keyfiles(5) says how).
  [[nodiscard]] Result<void> WriteTo(const std::filesystem::path& path) const;

  /// IV (8 random bytes) followed by the CBC encryption of the padded clear text; the padded
  /// copy of the clear text's tail is wiped. Errors: "invalid Triple-DES key size N (want 24
  /// bytes)", the random source's failure.
  [[nodiscard]] Result<std::vector<std::uint8_t>> Crypt(std::span<const std::uint8_t> clear) const;

  /// The inverse of Crypt, in a buffer wiped when freed. Not authenticated: a wrong key or
  /// altered cipher text is not detected, it gives other bytes, shortened by whatever the last
  /// decrypted byte says. A caller that decrypts data others can change must authenticate it
  /// first (for instance a MAC over the whole cipher text, under another key, checked before
  /// this is called): the padding count's error and the length of the result answer questions
  /// about the clear text that an attacker who sends altered cipher texts can ask, one byte at
  /// a time. Errors, in this order: the key size, "ciphered content is too short", "ciphered
  /// content is not a multiple of the block size", a padding count larger than the text.
  [[nodiscard]] Result<utils::SecureBytes> Decrypt(std::span<const std::uint8_t> ciphered) const;

 private:
  utils::SecureBytes bytes_;  ///< wiped when freed
};

/// 24 bytes from getrandom(2), drawn again until neither end is white space, so that every
/// generated key loads back unchanged from its file.
[[nodiscard]] QUORVANE_EXPORT Result<DESKey> GenDESKey();

/// The file's bytes (at most 1 MiB) with the Unicode white space at both ends removed; nothing
/// else is checked.
[[nodiscard]] QUORVANE_EXPORT Result<DESKey> LoadDESKey(const std::filesystem::path& path);

}  // namespace quorvane::des
