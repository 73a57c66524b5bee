// SPDX-License-Identifier: Apache-2.0
// JSON Web Keys of RSA keys: each number the base64url, without padding, of its big-endian
// bytes without a leading zero. Read with nlohmann-json, into wiping memory.
#include <array>
#include <cstddef>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

#include <quorvane/crypto/base64.hpp>
#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa_formats_internal.hpp>

namespace quorvane::rsa::detail {

// A character of JWK text as the JSON reader sees it. Its own type, so that the reader's
// token buffer (a std::vector of it) takes the wiping allocator below: that buffer holds the
// text of every string it reads, the private numbers' too.
struct JsonChar {
  char c = 0;
  constexpr JsonChar() noexcept = default;
  constexpr JsonChar(char value) noexcept : c(value) {}   // NOLINT(google-explicit-constructor)
  constexpr operator char() const noexcept { return c; }  // NOLINT(google-explicit-constructor)
};

}  // namespace quorvane::rsa::detail

template <>
struct std::char_traits<quorvane::rsa::detail::JsonChar> {
  using char_type = quorvane::rsa::detail::JsonChar;
  using int_type = int;
  static constexpr int_type eof() noexcept { return -1; }
  static constexpr char_type to_char_type(int_type value) noexcept {
    return {static_cast<char>(value)};
  }
  static constexpr int_type to_int_type(char_type value) noexcept {
    return static_cast<unsigned char>(value.c);
  }
  static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
};

template <>
class std::allocator<quorvane::rsa::detail::JsonChar> : quorvane::utils::WipingAllocatorBase {
 public:
  using value_type = quorvane::rsa::detail::JsonChar;
  allocator() noexcept = default;
  template <class U>
  allocator(const allocator<U>& /*other*/) noexcept {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] value_type* allocate(std::size_t n) {
    return static_cast<value_type*>(::operator new(n * sizeof(value_type)));
  }
  void deallocate(value_type* p, std::size_t n) noexcept {
    WipeBlock(p, n * sizeof(value_type));
    ::operator delete(p);
  }
  friend bool operator==(const allocator&, const allocator&) noexcept { return true; }
};

namespace quorvane::rsa::detail {

namespace {

// The input's bytes as JsonChar values.
struct JsonInput {
  using iterator_category = std::input_iterator_tag;
  using value_type = JsonChar;
  using difference_type = std::ptrdiff_t;
  using pointer = const JsonChar*;
  using reference = JsonChar;
  const std::uint8_t* at;
  JsonChar operator*() const noexcept { return {static_cast<char>(*at)}; }
  JsonInput& operator++() noexcept {
    ++at;
    return *this;
  }
  JsonInput operator++(int) noexcept { return {at++}; }
  friend bool operator==(JsonInput a, JsonInput b) noexcept { return a.at == b.at; }
};

using SecureText = std::basic_string<char, std::char_traits<char>, utils::WipingAllocator<char>>;
// Every string and node of the document in wiping memory, the private numbers' text included.
using Json = nlohmann::basic_json<std::map, std::vector, SecureText, bool, std::int64_t,
                                  std::uint64_t, double, utils::WipingAllocator>;

// The members of a private JWK after the public ones, in the order of RFC 7518.
constexpr std::array<std::string_view, 6> kPrivateMembers{"d", "p", "q", "dp", "dq", "qi"};

void putMember(utils::SecureBytes& out, std::string_view name, const BIGNUM* value) {
  out.insert(out.end(), {',', '"'});
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), {'"', ':', '"'});
  base64::Encode(BigEndian(value), base64::Alphabet::Url, false, out);
  out.push_back('"');
}

// {"kty":"RSA","n":"...","e":"..." without the closing brace. Base64url needs no escaping, so
// the text is written directly, in wiping memory, rather than through a document.
utils::SecureBytes publicMembers(const RSAPubKey& key) {
  constexpr std::string_view kStart = R"({"kty":"RSA")";
  utils::SecureBytes out(kStart.begin(), kStart.end());
  putMember(out, "n", BigIntAccess::Get(key.N()));
  ossl::Bn e(BN_new());
  if (e != nullptr && BN_set_word(e.get(), static_cast<BN_ULONG>(key.E())) == 1) {
    putMember(out, "e", e.get());
  }
  return out;
}

std::unexpected<Error> refused(std::string_view why) {
  return ImportFailed(KeyFormat::Jwk, why);
}

// The number in member `name`: a base64url string of big-endian bytes with no leading zero.
[[nodiscard]] Result<BigInt> number(const Json& jwk, std::string_view name) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) at "`" + std::string.
  std::string quoted(1, '`');
  quoted += name;
  quoted += '\'';
  const auto member = jwk.find(SecureText(name));
  if (member == jwk.end()) return refused("the member " + quoted + " is missing");
  if (!member->is_string()) return refused("the member " + quoted + " is not a string");
  const auto& text = member->template get_ref<const SecureText&>();
  if (text.empty()) return refused("the member " + quoted + " is empty");
  if (text.find('=') != SecureText::npos)
    return refused("the member " + quoted + " has `=' padding");
  if (text.find_first_of("+/") != SecureText::npos) {
    return refused("the member " + quoted + " is standard base64, not base64url");
  }
  auto bytes = base64::Decode(std::string_view(text.data(), text.size()), base64::Alphabet::Url);
  if (!bytes) return refused("the member " + quoted + ": " + bytes.error().message());
  if (bytes->front() == 0) return refused("the member " + quoted + " has a leading zero octet");
  return FromBigEndian(*bytes);
}

[[nodiscard]] Result<Json> parse(std::span<const std::uint8_t> data) {
  // Without exceptions: a parse error's text would quote the input.
  // A member named twice would have the document keep one of them silently.
  std::set<SecureText> names;
  bool repeated = false;
  const auto seeRepeats = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string() &&
        !names.insert(parsed.template get_ref<const SecureText&>()).second) {
      repeated = true;
    }
    return true;
  };
  Json jwk = Json::parse(JsonInput{data.data()}, JsonInput{data.data() + data.size()}, seeRepeats,
                         /*allow_exceptions=*/false);
  if (jwk.is_discarded()) return refused("not valid JSON");
  if (repeated) return refused("a member appears twice");
  if (!jwk.is_object()) return refused("not a JSON object");
  const auto kty = jwk.find("kty");
  if (kty == jwk.end()) return refused("the member `kty' is missing");
  if (!kty->is_string() || kty->template get_ref<const SecureText&>() != "RSA") {
    return refused("the key type (`kty') is not `RSA'");
  }
  if (jwk.contains("oth")) return refused("more than two primes");
  return jwk;
}

[[nodiscard]] Result<RSAPubKey> publicOf(const Json& jwk) {
  auto n = number(jwk, "n");
  if (!n) return std::unexpected(std::move(n.error()));
  auto e = number(jwk, "e");
  if (!e) return std::unexpected(std::move(e.error()));
  auto checked = CheckPublicNumbers(BigIntAccess::Get(*n), BigIntAccess::Get(*e));
  if (!checked) return ImportFailed(KeyFormat::Jwk, checked.error());
  return RSAPubKey(std::move(*n), *checked);
}

}  // namespace

std::vector<std::uint8_t> ExportJwkPublic(const RSAPubKey& key) {
  auto out = publicMembers(key);
  out.insert(out.end(), {'}', '\n'});
  return {out.begin(), out.end()};
}

Result<utils::SecureBytes> ExportJwkPrivate(const RSAKey& key) {
  auto crt = CrtOf(key);
  if (!crt) return Fail(crt.error().kind(), "export jwk: " + crt.error().message());
  auto out = publicMembers(key.PublicKey());
  const BigInt* values[] = {&key.D(), &key.Primes()[0], &key.Primes()[1],
                            &crt->Dp, &crt->Dq,         &crt->Qinv};
  for (std::size_t i = 0; i < kPrivateMembers.size(); ++i) {
    putMember(out, kPrivateMembers[i], BigIntAccess::Get(*values[i]));
  }
  out.insert(out.end(), {'}', '\n'});
  return out;
}

Result<RSAPubKey> ImportJwkPublic(std::span<const std::uint8_t> data) {
  auto jwk = parse(data);
  if (!jwk) return std::unexpected(std::move(jwk.error()));
  if (jwk->contains("d")) return refused("a private key where a public one belongs");
  return publicOf(*jwk);
}

Result<RSAKey> ImportJwkPrivate(std::span<const std::uint8_t> data) {
  auto jwk = parse(data);
  if (!jwk) return std::unexpected(std::move(jwk.error()));
  auto pub = publicOf(*jwk);
  if (!pub) return std::unexpected(std::move(pub.error()));
  std::array<BigInt, kPrivateMembers.size()> values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto value = number(*jwk, kPrivateMembers[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    values[i] = std::move(*value);
  }
  ossl::Bn e(BN_new());
  if (e == nullptr || BN_set_word(e.get(), static_cast<BN_ULONG>(pub->E())) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "key import"));
  }
  auto key = MakeImportedKey(
      {pub->N(), BigIntAccess::Adopt(e.release()), std::move(values[0]), std::move(values[1]),
       std::move(values[2]),
       CRTValues{std::move(values[3]), std::move(values[4]), std::move(values[5])}});
  if (!key) return ImportFailed(KeyFormat::Jwk, key.error());
  return key;
}

}  // namespace quorvane::rsa::detail
