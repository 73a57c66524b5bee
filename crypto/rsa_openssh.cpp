// SPDX-License-Identifier: Apache-2.0
// The OpenSSH public key line: "ssh-rsa", a space, the base64 of the key blob (string
// "ssh-rsa", mpint e, mpint n, each behind a 32-bit big-endian length), an optional comment.
#include <climits>
#include <utility>

#include <quorvane/crypto/base64.hpp>
#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa_formats_internal.hpp>

namespace quorvane::rsa::detail {

namespace {

// Converts an RSA public key to and from the one-line OpenSSH text form. Export builds the binary
// blob first and then wraps it in base64 behind the type name. Import goes the other way: it trims
// and splits the line, decodes the base64, and walks the blob with a cursor that must be read in
// wire order. The key type thus appears twice, as text and inside the blob, and import requires
// both. The numbers pass a separate check before a key object is built.
constexpr std::string_view kKeyType = "ssh-rsa";
// The blob of a 16384-bit key is about 2 KiB; a line far longer is not a key.
constexpr std::size_t kMaxLine = 16384;

void putString(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  // Most significant byte first: a size of 7 is written as 00 00 00 07.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A non-negative mpint: the magnitude with a zero byte in front when its top bit is set, and
// no bytes at all for zero.
void putMpint(std::vector<std::uint8_t>& out, const BIGNUM* value) {
  // Zero must leave here, because the code below reads the first magnitude byte.
  if (BN_is_zero(value)) {
    putString(out, {});
    return;
  }
  auto magnitude = BigEndian(value);
  // Without the pad a set top bit would read as a minus sign: 80 becomes 00 80, while 65537 stays
  // 01 00 01.
  if ((magnitude.front() & 0x80) != 0) magnitude.insert(magnitude.begin(), 0x00);
  putString(out, magnitude);
}

// A cursor over the blob that copies nothing, so the bytes must outlive both the reader and the
// spans it returns.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  [[nodiscard]] Result<std::span<const std::uint8_t>> String() {
    if (data_.size() < 4) return Fail(ErrorKind::InvalidKey, "the key blob ends early");
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < 4; ++i)
      size = size << 8 | data_[i];
    data_ = data_.subspan(4);
    // The length prefix is already dropped, so the size is compared with what really remains; this
    // keeps both slices below in range.
    if (size > data_.size()) return Fail(ErrorKind::InvalidKey, "the key blob ends early");
    auto value = data_.first(size);
    data_ = data_.subspan(size);
    return value;
  }

  // A positive mpint in its one canonical spelling.
  [[nodiscard]] Result<BigInt> PositiveMpint(std::string_view what) {
    auto bytes = String();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->empty()) return Fail(ErrorKind::InvalidKey, "the " + std::string(what) + " is zero");
    if (((*bytes)[0] & 0x80) != 0)
      return Fail(ErrorKind::InvalidKey, "the " + std::string(what) + " is negative");
    // A leading zero is allowed only where the sign needs it: 00 80 passes, 00 7F is refused. The
    // size test comes first so that a lone 00 is never indexed past its end.
    if ((*bytes)[0] == 0 && (bytes->size() == 1 || ((*bytes)[1] & 0x80) == 0)) {
      return Fail(ErrorKind::InvalidKey, "the " + std::string(what) + " has a leading zero byte");
    }
    return FromBigEndian(*bytes);
  }

  [[nodiscard]] bool AtEnd() const noexcept { return data_.empty(); }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace

std::vector<std::uint8_t> OpenSSHBlob(const RSAPubKey& key) {
  std::vector<std::uint8_t> blob;
  putString(blob,
            std::span(reinterpret_cast<const std::uint8_t*>(kKeyType.data()), kKeyType.size()));
  ossl::Bn e(BN_new());
  if (e == nullptr || BN_set_word(e.get(), static_cast<BN_ULONG>(key.E())) != 1) return {};
  putMpint(blob, e.get());
  putMpint(blob, BigIntAccess::Get(key.N()));
  return blob;
}

std::vector<std::uint8_t> ExportOpenSSH(const RSAPubKey& key) {
  utils::SecureBytes line(kKeyType.begin(), kKeyType.end());
  line.push_back(' ');
  base64::Encode(OpenSSHBlob(key), base64::Alphabet::Standard, true, line);
  line.push_back('\n');
  return {line.begin(), line.end()};
}

Result<RSAPubKey> ImportOpenSSH(std::span<const std::uint8_t> data) {
  const auto refused = [](std::string_view why) { return ImportFailed(KeyFormat::OpenSSH, why); };
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.size() > kMaxLine) return refused("the line is too long for an RSA key");
  // CRLF is tried before LF, since removing only the LF would leave a CR that the next check
  // refuses. One line ending at most is removed.
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  if (text.find_first_of("\r\n") != std::string_view::npos) return refused("more than one line");
  if (!text.starts_with(kKeyType) || text.size() == kKeyType.size() ||
      text[kKeyType.size()] != ' ') {
    return refused("the line does not start with `ssh-rsa '");
  }
  text.remove_prefix(kKeyType.size() + 1);
  // With no comment this is npos, and substr then takes the rest of the line.
  const auto end = text.find(' ');  // the comment, if any, follows
  auto blob = base64::Decode(text.substr(0, end), base64::Alphabet::Standard);
  if (!blob) return refused(blob.error().message());
  Reader reader(*blob);
  auto type = reader.String();
  if (!type) return refused(type.error().message());
  if (std::string_view(reinterpret_cast<const char*>(type->data()), type->size()) != kKeyType) {
    return refused("the key blob is not of type `ssh-rsa'");
  }
  auto e = reader.PositiveMpint("public exponent");
  if (!e) return refused(e.error().message());
  auto n = reader.PositiveMpint("modulus");
  if (!n) return refused(n.error().message());
  // Trailing data is refused, so extra fields cannot hide behind a valid key.
  if (!reader.AtEnd()) return refused("bytes after the modulus in the key blob");
  auto checked = CheckPublicNumbers(BigIntAccess::Get(*n), BigIntAccess::Get(*e));
  if (!checked) return ImportFailed(KeyFormat::OpenSSH, checked.error());
  // The modulus is moved only now, as the check above still borrowed its BIGNUM.
  return RSAPubKey(std::move(*n), *checked);
}

}  // namespace quorvane::rsa::detail
