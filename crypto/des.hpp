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

  /// The same bytes, compared in time that depends on their lengths only.
  friend QUORVANE_EXPORT bool operator==(const DESKey& a, const DESKey& b) noexcept;

  /// Writes the raw bytes: a new file is created 0600 (less the umask); an existing file of
  /// this user's is replaced whole with its group and mode kept, so the path holds the old key
  /// or the new one whatever happens, and any other is rewritten in place. Refused in a sticky
  /// directory at a link or file that another user planted (quorvane-keyfiles(5) says how).
  [[nodiscard]] Result<void> WriteTo(const std::filesystem::path& path) const;

  /// Whether the cipher can use the key, the check that Crypt and Decrypt make first. Errors:
  /// "invalid Triple-DES key size N (want 24 bytes)" (ErrorKind::InvalidKey).
  [[nodiscard]] Result<void> Usable() const;

  /// IV (8 random bytes) followed by the CBC encryption of the padded clear text,
  /// CipherTextSize(clear.size()) bytes; the padded copy of the clear text's tail is wiped.
  /// Errors: Usable()'s, CipherTextSize()'s, the random source's failure.
  [[nodiscard]] Result<std::vector<std::uint8_t>> Crypt(std::span<const std::uint8_t> clear) const;

  /// The inverse of Crypt, in a buffer wiped when freed. Not authenticated: a wrong key or
  /// altered cipher text is not detected, it gives other bytes, shortened by whatever the last
  /// decrypted byte says. A caller that decrypts data others can change must authenticate it
  /// first (for instance a MAC over the whole cipher text, under another key, checked before
  /// this is called): the padding count's error and the length of the result answer questions
  /// about the clear text that an attacker who sends altered cipher texts can ask, one byte at
  /// a time. Errors, in this order: ClearTextBound()'s, then a padding count larger than the
  /// text ("PKCS#7 padding longer than the content", ErrorKind::InvalidArgument).
  [[nodiscard]] Result<utils::SecureBytes> Decrypt(std::span<const std::uint8_t> ciphered) const;

  /// The most that Decrypt gives for a cipher text of `cipheredSize` bytes: all but the IV, as
  /// the padding is known only once decrypted. Errors, Decrypt's own in its order: Usable()'s,
  /// then "ciphered content is too short" and "ciphered content is not a multiple of the block
  /// size" (ErrorKind::InvalidArgument).
  [[nodiscard]] Result<std::size_t> ClearTextBound(std::size_t cipheredSize) const;

 private:
  utils::SecureBytes bytes_;  ///< wiped when freed
};

/// The length of Crypt's result for `clearSize` bytes: the IV and the padded text, 16 +
/// clearSize - clearSize % 8. Errors: "clear text too long" (ErrorKind::OutOfMemory) when no
/// buffer could hold it.
[[nodiscard]] QUORVANE_EXPORT Result<std::size_t> CipherTextSize(std::size_t clearSize);

/// 24 bytes from getrandom(2), drawn again until neither end is white space, so that every
/// generated key loads back unchanged from its file.
[[nodiscard]] QUORVANE_EXPORT Result<DESKey> GenDESKey();

/// The file's bytes (at most 1 MiB) with the Unicode white space at both ends removed; nothing
/// else is checked.
[[nodiscard]] QUORVANE_EXPORT Result<DESKey> LoadDESKey(const std::filesystem::path& path);

}  // namespace quorvane::des
