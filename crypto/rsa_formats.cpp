// SPDX-License-Identifier: Apache-2.0
// Standard key formats in and out: DER and PEM through OpenSSL's encoders, decoders and PEM
// reader; keys from numbers and from the key-file texts; fingerprints.
#include <quorvane/crypto/rsa_formats.hpp>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <array>
#include <climits>
#include <cstring>
#include <utility>

#include <quorvane/crypto/base64.hpp>
#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa_formats_internal.hpp>
#include <quorvane/crypto/rsa_internal.hpp>
#include <quorvane/utils/literal.hpp>
#include <quorvane/utils/utils_internal.hpp>

namespace quorvane::rsa {

namespace {

// The pointer is borrowed: callers here read through it only while the BigInt it came from is
// alive and unmoved, and they never free it.
const BIGNUM* bn(const BigInt& value) noexcept {
  return BigIntAccess::Get(value);
}

using Bio = std::unique_ptr<BIO, ossl::Deleter<BIO_free>>;
using EncoderCtx = std::unique_ptr<OSSL_ENCODER_CTX, ossl::Deleter<OSSL_ENCODER_CTX_free>>;
using DecoderCtx = std::unique_ptr<OSSL_DECODER_CTX, ossl::Deleter<OSSL_DECODER_CTX_free>>;
using Pkcs8Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, ossl::Deleter<PKCS8_PRIV_KEY_INFO_free>>;
using X509Sig = std::unique_ptr<X509_SIG, ossl::Deleter<X509_SIG_free>>;
using Algorithm = std::unique_ptr<X509_ALGOR, ossl::Deleter<X509_ALGOR_free>>;

// Owner read and write only, for files that hold private numbers; the public mode below lets
// everyone read.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicFileMode = 0644;

// scrypt as readers take it without raising their memory bound (32 MiB).
constexpr std::uint64_t kScryptN = std::uint64_t{1} << 14;
// scrypt needs about 128 * N * r bytes, here 128 * 16384 * 8 = 16 MiB, which is half of the 32 MiB
// bound. Doubling N or r would reach that bound, so raise neither without thinking of the readers.
constexpr std::uint64_t kScryptR = 8;
constexpr std::uint64_t kScryptP = 1;
// The iteration count for the PBKDF2 choice in encryptPkcs8, where the PRF is HMAC-SHA-256. It
// plays no part when scrypt is chosen.
constexpr int kPbkdf2Rounds = 600000;

// One row of the format table. The two flags decide which of the public and private export and
// import functions accept the format at all.
struct FormatInfo {
  KeyFormat format;
  std::string_view name;
  bool holdsPublic;
  bool holdsPrivate;
};

// The one list behind names, name lookup and the public/private gates. A new KeyFormat needs a row
// here, since infoOf answers with the first row for a value it does not find. PKCS#1 and JWK set
// both flags because each has a public and a private form.
constexpr std::array<FormatInfo, 8> kFormats{{
    {KeyFormat::SpkiDer, "spki-der", true, false},
    {KeyFormat::SpkiPem, "spki-pem", true, false},
    {KeyFormat::Pkcs1Der, "pkcs1-der", true, true},
    {KeyFormat::Pkcs1Pem, "pkcs1-pem", true, true},
    {KeyFormat::OpenSSH, "openssh", true, false},
    {KeyFormat::Jwk, "jwk", true, true},
    {KeyFormat::Pkcs8Der, "pkcs8-der", false, true},
    {KeyFormat::Pkcs8Pem, "pkcs8-pem", false, true},
}};

// A linear search over the static table, so the returned reference stays valid for the whole run.
// The fallback keeps the function total and noexcept: a value with no row is treated as spki-der,
// public only.
const FormatInfo& infoOf(KeyFormat format) noexcept {
  for (const auto& info : kFormats) {
    if (info.format == format) return info;
  }
  return kFormats[0];
}

// True for the formats whose DER sits inside a PEM block. OpenSSH and JWK are not among them: the
// import and export functions send those to their own code before any DER or PEM step.
bool isPem(KeyFormat format) {
  return format == KeyFormat::SpkiPem || format == KeyFormat::Pkcs1Pem ||
         format == KeyFormat::Pkcs8Pem;
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The structure of a format's DER, as OpenSSL's encoders and decoders name it.
const char* structureOf(KeyFormat format) {
  switch (format) {
    case KeyFormat::SpkiDer:
    case KeyFormat::SpkiPem:
      return "SubjectPublicKeyInfo";
    case KeyFormat::Pkcs8Der:
    case KeyFormat::Pkcs8Pem:
      return "PrivateKeyInfo";
    // PKCS#1 lands here: OpenSSL uses this name for the key type's own traditional structure.
    // OpenSSH and JWK would land here too, but their callers branch off earlier.
    default:
      return "type-specific";
  }
}

// The label of a format's PEM block.
std::string_view pemLabel(KeyFormat format, bool secret, bool encrypted) {
  // `secret` matters only for PKCS#1 and `encrypted` only for PKCS#8. derOf compares the label of
  // an imported block with this result, so the strings must match the standard labels exactly.
  switch (format) {
    case KeyFormat::SpkiPem:
      return "PUBLIC KEY";
    case KeyFormat::Pkcs1Pem:
      return secret ? "RSA PRIVATE KEY" : "RSA PUBLIC KEY";
    default:
      return encrypted ? "ENCRYPTED PRIVATE KEY" : "PRIVATE KEY";
  }
}

// What the format's DER is, for a refusal: "not an RSA SubjectPublicKeyInfo".
std::string_view describe(KeyFormat format, bool secret) {
  switch (format) {
    case KeyFormat::SpkiDer:
    case KeyFormat::SpkiPem:
      return "an RSA SubjectPublicKeyInfo";
    case KeyFormat::Pkcs1Der:
    case KeyFormat::Pkcs1Pem:
      return secret ? "a PKCS#1 RSAPrivateKey" : "a PKCS#1 RSAPublicKey";
    default:
      return "an RSA PKCS#8 PrivateKeyInfo";
  }
}

// Copies the bytes out, because the pointer from BIO_get_mem_data belongs to the BIO and dies with
// it. The caller picks the container: SecureBytes for private material, a plain vector for public
// keys.
template <class Bytes>
[[nodiscard]] Result<Bytes> bioContents(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size < 0) return std::unexpected(ossl::LastError(ErrorKind::Internal, "key export"));
  const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
  return Bytes(begin, begin + size);
}

// A memory BIO in OpenSSL's secure heap when there is one, which clears what it frees.
[[nodiscard]] Bio secretBio() {
  return Bio(BIO_new(BIO_s_secmem()));
}

// Serialises the parts of the key that `selection` names, as DER or PEM according to `type`.
// `secret` only chooses the BIO that buffers the output, so a caller exporting private parts must
// pass true and also ask for SecureBytes.
template <class Bytes>
[[nodiscard]] Result<Bytes> encode(EVP_PKEY* pkey, int selection, const char* type,
                                   const char* structure, bool secret) {
  EncoderCtx ctx(
      OSSL_ENCODER_CTX_new_for_pkey(pkey, selection, type, structure, /*propquery=*/nullptr));
  Bio out = secret ? secretBio() : Bio(BIO_new(BIO_s_mem()));
  // A context can be created although no encoder fits the requested type and structure, so the
  // count is tested as well as the pointer. The order matters: both pointers are checked before
  // the encoder writes to `out`.
  if (ctx == nullptr || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0 || out == nullptr ||
      OSSL_ENCODER_to_bio(ctx.get(), out.get()) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "key export"));
  }
  return bioContents<Bytes>(out.get());
}

// "export FORMAT: <reason>"; by default the caller's mistake.
std::unexpected<Error> exportFailed(KeyFormat format, std::string_view reason,
                                    ErrorKind kind = ErrorKind::InvalidArgument) {
  return Fail(kind, "export " + std::string(FormatName(format)) + ": " + std::string(reason));
}

// Puts the format in front of an error from a lower step and keeps its kind, so a bad key is not
// reported as a bad argument.
std::unexpected<Error> exportFailed(KeyFormat format, const Error& error) {
  return exportFailed(format, error.message(), error.kind());
}

// PBES2 with AES-256-CBC over the PKCS#8 of `pkey`, as DER or PEM.
[[nodiscard]] Result<utils::SecureBytes> encryptPkcs8(EVP_PKEY* pkey, KeyFormat format,
                                                      std::span<const std::uint8_t> passphrase,
                                                      PassphraseKdf kdf) {
  // OpenSSL takes the passphrase length as an int, so a longer one has to be refused before the
  // cast below.
  if (passphrase.size() > INT_MAX) return exportFailed(format, "the passphrase is too long");
  const auto failed = [] {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "key export"));
  };
  // The key is first encoded as plain PKCS#8, held in SecureBytes, then parsed back into the
  // structure that the PBE call encrypts.
  auto clear = encode<utils::SecureBytes>(pkey, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", true);
  if (!clear) return std::unexpected(std::move(clear.error()));
  // d2i functions move the pointer they are given past what they read, so they get a copy and not
  // the buffer's own start.
  const unsigned char* p = clear->data();
  Pkcs8Info info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(clear->size())));
  if (info == nullptr) return failed();
  // The null salt and IV make OpenSSL draw random ones, so exporting the same key twice with one
  // passphrase gives different bytes. The parameters travel inside the output, and a reader needs
  // nothing but the passphrase.
  Algorithm pbe(kdf == PassphraseKdf::Scrypt
                    ? PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, kScryptN,
                                            kScryptR, kScryptP)
                    : PKCS5_pbe2_set_iv_ex(EVP_aes_256_cbc(), kPbkdf2Rounds, nullptr, 0, nullptr,
                                           NID_hmacWithSHA256, nullptr));
  if (pbe == nullptr) return failed();
  // Takes the algorithm on success only.
  X509Sig sig(PKCS8_set0_pbe_ex(reinterpret_cast<const char*>(passphrase.data()),
                                static_cast<int>(passphrase.size()), info.get(), pbe.get(), nullptr,
                                nullptr));
  if (sig == nullptr) return failed();
  X509_ALGOR* taken = pbe.release();  // the signature owns it now
  static_cast<void>(taken);
  Bio out(BIO_new(BIO_s_mem()));  // cipher text only: nothing secret
  // A null BIO makes this false before either writer runs. Both writers emit the same
  // EncryptedPrivateKeyInfo; the PEM one adds the ENCRYPTED PRIVATE KEY label that derOf looks for
  // on import.
  const bool written = out != nullptr && (format == KeyFormat::Pkcs8Der
                                              ? i2d_PKCS8_bio(out.get(), sig.get()) == 1
                                              : PEM_write_bio_PKCS8(out.get(), sig.get()) == 1);
  if (!written) return failed();
  return bioContents<utils::SecureBytes>(out.get());
}

// ---- import ----

[[nodiscard]] Result<ossl::Bn> getBn(EVP_PKEY* pkey, const char* name) {
  // Starting from null makes OpenSSL allocate the number, which the returned ossl::Bn then owns.
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &value) != 1) {
    // An absent parameter is an ordinary answer here, as hasBn relies on it, so its entries must
    // not stay in the error queue and show up in a later, unrelated failure.
    ERR_clear_error();
    return Fail(ErrorKind::InvalidKey, "missing");
  }
  return ossl::Bn(value);
}

// Fetches a full copy of the number and drops it at once; only whether the fetch worked is kept.
bool hasBn(EVP_PKEY* pkey, const char* name) {
  return static_cast<bool>(getBn(pkey, name));
}

// A PEM block taken apart: its label without the dashes, and the decoded bytes, which may be a
// private key and so live in SecureBytes.
struct PemBlock {
  std::string label;
  utils::SecureBytes der;
};

// What PEM_read_bio_ex allocates with PEM_FLAG_SECURE comes from the secure heap.
void freeSecureText(char* text) noexcept {
  // OPENSSL_secure_free is a macro and cannot be a template argument, so the deleter needs this
  // real function.
  OPENSSL_secure_free(text);
}
using OsslText = std::unique_ptr<char, ossl::Deleter<freeSecureText>>;

// The one PEM block that `data` is, from its first byte to its last line end.
[[nodiscard]] Result<PemBlock> readPem(KeyFormat format, std::span<const std::uint8_t> data) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  // OpenSSL's PEM reader skips any text ahead of the first BEGIN line. This test is what makes
  // leading text an error.
  if (!asText(data).starts_with(kBegin)) {
    return detail::ImportFailed(format, "not a PEM block (no `-----BEGIN' at the start)");
  }
  if (data.size() > INT_MAX) return detail::ImportFailed(format, "too large");
  // The BIO reads straight from `data` without copying it, so `data` has to outlive `in`.
  Bio in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (in == nullptr) return std::unexpected(ossl::LastError(ErrorKind::Internal, "key import"));
  // All three pointers start as null, so the owners below hold nothing if the read fails before it
  // allocates.
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long size = 0;
  const int read = PEM_read_bio_ex(in.get(), &name, &header, &der, &size, PEM_FLAG_SECURE);
  // The owners take over right after the read and before its result is looked at, so each return
  // below frees the label, headers and body.
  const OsslText nameOwner(name);
  const OsslText headerOwner(header);
  // The deleter captures `size` by reference and needs it to know how many bytes to wipe. Nothing
  // may change `size` between the read and the end of this function.
  const auto clearDer = [&](unsigned char* bytes) {
    OPENSSL_secure_clear_free(bytes, static_cast<std::size_t>(size));
  };
  const std::unique_ptr<unsigned char, decltype(clearDer)> derOwner(der, clearDer);
  if (read != 1) {
    ERR_clear_error();
    return detail::ImportFailed(format, "a damaged PEM block");
  }
  PemBlock block{name, utils::SecureBytes(der, der + size)};
  // A block without headers gives an empty string here. Legacy encrypted blocks carry Proc-Type
  // and DEK-Info lines, and their body is cipher text that the DER decoder could not read.
  if (header != nullptr && header[0] != '\0') {
    return detail::ImportFailed(format, "PEM headers (legacy PEM encryption) are not supported");
  }
  // The reader stops after the line with the END marker, so what is still pending lies behind the
  // block. A second key or even one blank line is refused.
  if (BIO_pending(in.get()) != 0) {
    return detail::ImportFailed(format, "bytes after the PEM block");
  }
  return block;
}

// The found label comes from the input, so the message shows at most 40 characters of it, with
// control characters escaped.
[[nodiscard]] std::unexpected<Error> wrongLabel(KeyFormat format, std::string_view found,
                                                std::string_view wanted) {
  std::string shown = utils::EscapeControls(found.substr(0, 40));
  return detail::ImportFailed(
      format, "the PEM label is `" + shown + "', not `" + std::string(wanted) + "'");
}

// Decodes DER of `structure`, all of it; a passphrase opens an EncryptedPrivateKeyInfo.
[[nodiscard]] Result<ossl::PKey> decodeDer(KeyFormat format, std::span<const std::uint8_t> der,
                                           const char* structure, int selection,
                                           std::optional<std::span<const std::uint8_t>> passphrase,
                                           std::string_view what) {
  // The decoder stores the new key through this pointer while OSSL_DECODER_from_data runs. It must
  // stay in scope until then, and it is null if nothing was decoded.
  EVP_PKEY* raw = nullptr;
  DecoderCtx ctx(
      OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", structure, "RSA", selection, nullptr, nullptr));
  // As with the encoders, a context without any matching decoder is possible and counts as an
  // internal failure, not as a fault of the input.
  if (ctx == nullptr || OSSL_DECODER_CTX_get_num_decoders(ctx.get()) == 0) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "key import"));
  }
  if (passphrase &&
      OSSL_DECODER_CTX_set_passphrase(ctx.get(), passphrase->data(), passphrase->size()) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "key import"));
  }
  // The decoder advances `p` and lowers `left` by what it consumed; `left` is what shows trailing
  // bytes afterwards.
  const unsigned char* p = der.data();
  std::size_t left = der.size();
  const int decoded = OSSL_DECODER_from_data(ctx.get(), &p, &left);
  // Ownership is taken before any check, so a key that was built but then refused is still freed.
  ossl::PKey pkey(raw);
  // The queue is cleared on success too, since decoders that were tried and did not match may
  // leave entries. The messages below are fixed texts and need nothing from it.
  ERR_clear_error();
  // With a passphrase the two causes share one message: a wrong passphrase yields garbage after
  // decryption, which looks the same as damaged data.
  if (decoded != 1 || pkey == nullptr) {
    return detail::ImportFailed(format, passphrase ? std::string("wrong passphrase or damaged key")
                                                   : "not " + std::string(what));
  }
  // A valid key followed by extra bytes is refused, so the input must be exactly one DER value.
  if (left != 0) return detail::ImportFailed(format, "bytes after the DER");
  // OpenSSL gives RSA-PSS keys a type name of their own, so such a key does not pass for a plain
  // RSA one.
  if (!EVP_PKEY_is_a(pkey.get(), "RSA")) return detail::ImportFailed(format, "not an RSA key");
  return pkey;
}

// An EncryptedPrivateKeyInfo has the shape of X509_SIG: an algorithm identifier, then an octet
// string. A plain PrivateKeyInfo begins with an integer version, so it fails to parse here. Only
// the shape is tested; decodeDer does the real decoding and rejects trailing bytes.
bool isEncryptedPkcs8(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509Sig sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  return sig != nullptr;
}

// The numbers are checked while the ossl::Bn objects still own them; only then does release() hand
// the modulus to a BigInt. The exponent comes back from the check already narrowed to 64 bits.
[[nodiscard]] Result<RSAPubKey> publicOf(KeyFormat format, EVP_PKEY* pkey) {
  auto n = getBn(pkey, OSSL_PKEY_PARAM_RSA_N);
  auto e = getBn(pkey, OSSL_PKEY_PARAM_RSA_E);
  if (!n || !e) return detail::ImportFailed(format, "no modulus or exponent");
  auto checked = detail::CheckPublicNumbers(n->get(), e->get());
  if (!checked) return detail::ImportFailed(format, checked.error());
  return RSAPubKey(BigIntAccess::Adopt(n->release()), *checked);
}

[[nodiscard]] Result<RSAKey> privateOf(KeyFormat format, EVP_PKEY* pkey) {
  // The presence of a third factor marks a multi-prime key, which the two-prime code below cannot
  // represent.
  if (hasBn(pkey, OSSL_PKEY_PARAM_RSA_FACTOR3)) {
    return detail::ImportFailed(format, "more than two primes");
  }
  // The order is a contract with the braced lists below: indexes 0 to 4 are N, E, D and the two
  // primes, and 5 to 7 are the CRT values. Reordering one side alone would put numbers in the
  // wrong fields without a compile error.
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                         OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  std::array<BigInt, 8> values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto value = getBn(pkey, names[i]);
    if (!value) return detail::ImportFailed(format, "not a private key with two primes");
    values[i] = BigIntAccess::Adopt(value->release());
  }
  detail::ImportedNumbers numbers{
      std::move(values[0]),
      std::move(values[1]),
      std::move(values[2]),
      std::move(values[3]),
      std::move(values[4]),
      CRTValues{std::move(values[5]), std::move(values[6]), std::move(values[7])}};
  // The CRT values of the file are handed over as claims: MakeImportedKey computes its own and
  // compares them.
  auto key = detail::MakeImportedKey(std::move(numbers));
  if (!key) return detail::ImportFailed(format, key.error());
  return key;
}

// The DER of a DER or PEM import, with the label checked; `encrypted` tells which PKCS#8 it is.
[[nodiscard]] Result<utils::SecureBytes> derOf(KeyFormat format, std::span<const std::uint8_t> data,
                                               bool secret, bool& encrypted) {
  // Set before any return, so the caller reads a defined value. It stays false for DER input,
  // where there is no label to go by; decodePrivate looks at the content instead.
  encrypted = false;
  if (!isPem(format)) return utils::SecureBytes(data.begin(), data.end());
  auto block = readPem(format, data);
  if (!block) return std::unexpected(std::move(block.error()));
  const std::string_view wanted = pemLabel(format, secret, false);
  // PKCS#8 PEM is the one format with two acceptable labels. The encrypted one is tested first,
  // because `wanted` holds only the plain one and would otherwise reject it.
  if (format == KeyFormat::Pkcs8Pem && block->label == pemLabel(format, true, true)) {
    encrypted = true;
  } else if (block->label != wanted) {
    return wrongLabel(format, block->label, wanted);
  }
  // The explicit move is needed: `der` is a member of the block and not a local variable, so a
  // bare return would copy the key bytes.
  return std::move(block->der);
}

// Settles whether the key is encrypted, checks that this agrees with the passphrase argument, and
// only then picks the structure to decode. For PEM the label decides, for PKCS#8 DER the content,
// and PKCS#1 always counts as unencrypted.
[[nodiscard]] Result<ossl::PKey> decodePrivate(
    KeyFormat format, std::span<const std::uint8_t> data,
    std::optional<std::span<const std::uint8_t>> passphrase) {
  bool encrypted = false;
  auto der = derOf(format, data, true, encrypted);
  if (!der) return std::unexpected(std::move(der.error()));
  const bool pkcs8 = format == KeyFormat::Pkcs8Der || format == KeyFormat::Pkcs8Pem;
  if (pkcs8 && format == KeyFormat::Pkcs8Der) encrypted = isEncryptedPkcs8(*der);
  // A mismatch in either direction is the caller's mistake, so both refusals use InvalidArgument
  // and not the kind for a bad key. Ignoring an unneeded passphrase would hide that the stored key
  // is in the clear.
  if (encrypted && !passphrase) {
    return detail::ImportFailed(format, "the key is encrypted: a passphrase is needed",
                                ErrorKind::InvalidArgument);
  }
  if (!encrypted && passphrase) {
    return detail::ImportFailed(format, "the key is not encrypted, yet a passphrase was given",
                                ErrorKind::InvalidArgument);
  }
  if (encrypted) {
    return decodeDer(format, *der, "EncryptedPrivateKeyInfo", EVP_PKEY_KEYPAIR, passphrase,
                     "an encrypted PKCS#8 key");
  }
  return decodeDer(format, *der, structureOf(format), EVP_PKEY_KEYPAIR, std::nullopt,
                   describe(format, true));
}

// The digest goes to `out`, and the string in a success carries no information. The result type
// matches that of the fingerprint functions, which can therefore return a failure unchanged.
[[nodiscard]] Result<std::string> sha256Of(std::span<const std::uint8_t> data,
                                           std::array<std::uint8_t, 32>& out) {
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != out.size()) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "SHA-256"));
  }
  return std::string();
}

// Rebuilds the public half from D and two primes: N = p * q, and E is the inverse of D modulo
// lcm(p - 1, q - 1). With p = 11, q = 17 and D = 27, N is 187, the lcm is 10 * 16 / 2 = 80, and E
// is 3 because 27 * 3 = 81. Numbers this small show the arithmetic only; MakeImportedKey would
// refuse their size.
[[nodiscard]] Result<RSAPubKey> recover(std::string_view source, detail::PrivateNumbers numbers) {
  const auto failed = [&](std::string_view why, ErrorKind kind = ErrorKind::InvalidKey) {
    return Fail(kind, "recover public key from " + std::string(source) + ": " + std::string(why));
  };
  if (numbers.primes.size() != 2) {
    return failed("the private key file holds " + std::to_string(numbers.primes.size()) +
                  " primes; two are needed");
  }
  const BIGNUM* p = bn(numbers.primes[0]);
  const BIGNUM* q = bn(numbers.primes[1]);
  // A prime of 1 would make p - 1 zero, and with it the lcm that serves as modulus below.
  if (BN_is_negative(p) || BN_is_negative(q) || BN_cmp(p, BN_value_one()) <= 0 ||
      BN_cmp(q, BN_value_one()) <= 0) {
    return failed("a prime is not above 1");
  }
  ossl::BnCtx ctx(BN_CTX_secure_new());
  ossl::Bn n(BN_new()), p1(BN_new()), q1(BN_new()), g(BN_new()), lcm(BN_new()), e(BN_new()),
      rest(BN_new());
  // The chain stops at the first failure, so no step runs on a null number or on a result that was
  // not computed. The division is exact, since the gcd divides the product; `rest` only satisfies
  // the call.
  if (ctx == nullptr || !n || !p1 || !q1 || !g || !lcm || !e || !rest ||
      BN_mul(n.get(), p, q, ctx.get()) != 1 || BN_sub(p1.get(), p, BN_value_one()) != 1 ||
      BN_sub(q1.get(), q, BN_value_one()) != 1 ||
      BN_gcd(g.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
      BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
      BN_div(lcm.get(), rest.get(), lcm.get(), g.get(), ctx.get()) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "recover public key"));
  }
  // There is no inverse when D shares a factor with the lcm. With the lcm of 80, D = 26 fails
  // because both are even. This says something about the key, so the OpenSSL error is dropped and
  // a key error returned.
  if (BN_mod_inverse(e.get(), bn(numbers.d), lcm.get(), ctx.get()) == nullptr) {
    ERR_clear_error();
    return failed("the private exponent has no inverse modulo lcm(p - 1, q - 1)");
  }
  if (BN_num_bits(e.get()) > 63) {
    return failed("the public exponent that fits the private one exceeds 64 bits");
  }
  // p and q above point into `numbers`, so the moves come after the last use of those pointers.
  // There are no stored CRT values to compare, hence the nullopt.
  detail::ImportedNumbers imported{
      BigIntAccess::Adopt(n.release()), BigIntAccess::Adopt(e.release()), std::move(numbers.d),
      std::move(numbers.primes[0]),     std::move(numbers.primes[1]),     std::nullopt};
  auto key = detail::MakeImportedKey(std::move(imported));
  if (!key) return failed(key.error().message(), key.error().kind());
  return key->PublicKey();
}

}  // namespace

// ---- names ----

std::string_view FormatName(KeyFormat format) noexcept {
  return infoOf(format).name;
}

// Names must match exactly, including case. The echoed input is cut to 40 characters and escaped
// before it enters the message.
Result<KeyFormat> FormatFromName(std::string_view name) {
  for (const auto& info : kFormats) {
    if (info.name == name) return info.format;
  }
  return Fail(ErrorKind::InvalidArgument,
              "unknown key format `" + utils::EscapeControls(name.substr(0, 40)) + "'");
}

bool HoldsPublicKey(KeyFormat format) noexcept {
  return infoOf(format).holdsPublic;
}

bool HoldsPrivateKey(KeyFormat format) noexcept {
  return infoOf(format).holdsPrivate;
}

// ---- checks ----

namespace detail {

std::unexpected<Error> ImportFailed(KeyFormat format, std::string_view reason, ErrorKind kind) {
  return Fail(kind, "import " + std::string(FormatName(format)) + ": " + std::string(reason));
}

// Adds the import prefix to an error from a lower check and keeps that error's kind.
std::unexpected<Error> ImportFailed(KeyFormat format, const Error& error) {
  return ImportFailed(format, error.message(), error.kind());
}

// The gate for public numbers from imports, raw numbers and recovery. On success it returns E as a
// signed 64-bit value, the form RSAPubKey takes.
Result<std::int64_t> CheckPublicNumbers(const BIGNUM* n, const BIGNUM* e) {
  const int bits = BN_num_bits(n);
  // BN_num_bits ignores the sign, so a negative modulus of a fitting length would pass the range
  // test alone. That is why the sign is tested, and named in the message, separately.
  if (BN_is_negative(n) || bits < kMinKeyBits || bits > kMaxKeyBits) {
    return Fail(ErrorKind::InvalidKey,
                "a modulus of " + std::string(BN_is_negative(n) ? "negative " : "") +
                    std::to_string(bits) + " bits, outside " + std::to_string(kMinKeyBits) + ".." +
                    std::to_string(kMaxKeyBits));
  }
  if (!BN_is_odd(n)) return Fail(ErrorKind::InvalidKey, "the modulus is even");
  // The limit is 63 bits because the result is signed: the largest accepted value is 2^63 - 1, and
  // the cast at the end cannot turn negative.
  if (BN_is_negative(e) || BN_num_bits(e) > 63) {
    return Fail(ErrorKind::InvalidKey, "the public exponent is outside the 64-bit range");
  }
  if (!BN_is_odd(e)) return Fail(ErrorKind::InvalidKey, "the public exponent is even");
  // Zero and 2 have already been refused as even, so 1 is the only value left for this test to
  // catch.
  if (BN_cmp(e, BN_value_one()) <= 0)
    return Fail(ErrorKind::InvalidKey, "the public exponent is below 3");
  return static_cast<std::int64_t>(BN_get_word(e));
}

// Builds a key only from numbers that agree with each other. The public numbers are checked first,
// then the CRT values are computed and compared with any supplied ones, and the finished key is
// validated last.
Result<RSAKey> MakeImportedKey(ImportedNumbers numbers) {
  const auto e = CheckPublicNumbers(bn(numbers.n), bn(numbers.e));
  if (!e) return std::unexpected(e.error());
  // The candidate gets copies, as `numbers` is still needed, and no CRT values. Given the supplied
  // ones, CrtOf would return them as they are, and the comparison below would compare them with
  // themselves.
  RSAKey candidate(RSAPubKey(numbers.n, *e), numbers.d, {numbers.p, numbers.q}, std::nullopt);
  auto crt = CrtOf(candidate);
  if (!crt) return std::unexpected(std::move(crt.error()));
  if (numbers.crt) {
    if (!(numbers.crt->Dp == crt->Dp))
      return Fail(ErrorKind::InvalidKey, "the CRT exponent dP is not D mod (p - 1)");
    if (!(numbers.crt->Dq == crt->Dq))
      return Fail(ErrorKind::InvalidKey, "the CRT exponent dQ is not D mod (q - 1)");
    if (!(numbers.crt->Qinv == crt->Qinv))
      return Fail(ErrorKind::InvalidKey, "the CRT coefficient is not q^-1 mod p");
  }
  // The numbers are moved only here, after their last use. The key stores the computed CRT values
  // and not the supplied ones.
  RSAKey key(RSAPubKey(std::move(numbers.n), *e), std::move(numbers.d),
             {std::move(numbers.p), std::move(numbers.q)}, std::move(*crt));
  if (auto valid = key.Validate(); !valid) return std::unexpected(std::move(valid.error()));
  return key;
}

// Gives D mod (p - 1), D mod (q - 1) and the inverse of q modulo p. For p = 11, q = 17 and D = 27
// these are 7, 11 and 2, since 17 mod 11 = 6 and 6 * 2 = 12 leaves 1.
Result<CRTValues> CrtOf(const RSAKey& key) {
  if (key.Primes().size() != 2) {
    return Fail(ErrorKind::InvalidKey,
                "the key holds " + std::to_string(key.Primes().size()) + " primes; two are needed");
  }
  // Values stored in the key are returned as a copy without recomputing, so the checks below run
  // only for a key that has none.
  if (const auto& own = key.Precomputed(); own.has_value()) return *own;
  const BIGNUM* p = bn(key.Primes()[0]);
  const BIGNUM* q = bn(key.Primes()[1]);
  const BIGNUM* d = bn(key.D());
  // Both p - 1 and q - 1 serve as moduli below and must not be zero.
  if (BN_is_negative(p) || BN_is_negative(q) || BN_cmp(p, BN_value_one()) <= 0 ||
      BN_cmp(q, BN_value_one()) <= 0) {
    return Fail(ErrorKind::InvalidKey, "RSA key check: a prime is not above 1");
  }
  // BN_mod keeps the sign of the dividend, so a negative D would give negative exponents.
  if (BN_is_negative(d) || BN_is_zero(d))
    return Fail(ErrorKind::InvalidKey, "the private exponent is not positive");
  ossl::BnCtx ctx(BN_CTX_secure_new());
  ossl::Bn pq(BN_new()), p1(BN_new()), q1(BN_new()), dp(BN_new()), dq(BN_new()), qinv(BN_new());
  if (ctx == nullptr || !pq || !p1 || !q1 || !dp || !dq || !qinv ||
      BN_mul(pq.get(), p, q, ctx.get()) != 1 || BN_sub(p1.get(), p, BN_value_one()) != 1 ||
      BN_sub(q1.get(), q, BN_value_one()) != 1 || BN_mod(dp.get(), d, p1.get(), ctx.get()) != 1 ||
      BN_mod(dq.get(), d, q1.get(), ctx.get()) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key check"));
  }
  // Ties the primes to the public modulus; without this, CRT values could be computed for primes
  // that belong to another key.
  if (BN_cmp(pq.get(), bn(key.PublicKey().N())) != 0) {
    return Fail(ErrorKind::InvalidKey, "RSA key check: the primes do not multiply to the modulus");
  }
  // The inverse exists only when p and q share no factor, so this also catches the same prime
  // given twice.
  if (BN_mod_inverse(qinv.get(), q, p, ctx.get()) == nullptr) {
    ERR_clear_error();
    return Fail(ErrorKind::InvalidKey, "RSA key check: the primes are not coprime");
  }
  return CRTValues{BigIntAccess::Adopt(dp.release()), BigIntAccess::Adopt(dq.release()),
                   BigIntAccess::Adopt(qinv.release())};
}

// The shortest big-endian form, except that zero takes one zero byte, because BN_num_bytes gives 0
// for it. 65537 becomes the three bytes 01 00 01. The sign is not written, so the value should not
// be negative.
utils::SecureBytes BigEndian(const BIGNUM* value) {
  utils::SecureBytes out(static_cast<std::size_t>(std::max(1, BN_num_bytes(value))));
  BN_bn2binpad(value, out.data(), static_cast<int>(out.size()));
  return out;
}

Result<BigInt> FromBigEndian(std::span<const std::uint8_t> bytes) {
  // Its own scope: the C interface reads the numbers of a key with it before any other call.
  const ossl::ErrorScope errors;
  if (bytes.size() > INT_MAX) return Fail(ErrorKind::InvalidKey, "number too large");
  // Empty input gives zero, leading zero bytes are harmless, and the result is never negative.
  BIGNUM* value = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
  if (value == nullptr)
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "number conversion"));
  return BigIntAccess::Adopt(value);
}

}  // namespace detail

// ---- export ----

Result<std::vector<std::uint8_t>> ExportPublicKey(const RSAPubKey& key, KeyFormat format) {
  const ossl::ErrorScope errors;
  if (!HoldsPublicKey(format)) return exportFailed(format, "a format of private keys only");
  // Asked for before the switch, so a key that OpenSSL cannot take fails alike for each format,
  // including OpenSSH and JWK, whose writers receive only `key`.
  const auto& pkey = KeyAccess::PKey(key);
  if (!pkey) return exportFailed(format, pkey.error());
  switch (format) {
    case KeyFormat::OpenSSH:
      return detail::ExportOpenSSH(key);
    case KeyFormat::Jwk:
      return detail::ExportJwkPublic(key);
    default:
      return encode<std::vector<std::uint8_t>>(pkey->get(), EVP_PKEY_PUBLIC_KEY,
                                               isPem(format) ? "PEM" : "DER", structureOf(format),
                                               false);
  }
}

Result<utils::SecureBytes> ExportPrivateKey(const RSAKey& key, KeyFormat format,
                                            const PrivateExport& how) {
  const ossl::ErrorScope errors;
  if (!HoldsPrivateKey(format)) return exportFailed(format, "a format of public keys only");
  const bool pkcs8 = format == KeyFormat::Pkcs8Der || format == KeyFormat::Pkcs8Pem;
  // These tests make the caller choose exactly one of two ways out: a passphrase or an explicit
  // request for clear text. Both and neither are refused, so forgetting an option cannot produce
  // an unencrypted key.
  if (how.passphrase && how.unencrypted) {
    return exportFailed(format, "a passphrase, yet the key is to leave unencrypted");
  }
  if (how.passphrase && !pkcs8) {
    return exportFailed(format, "only PKCS#8 (pkcs8-der, pkcs8-pem) is encrypted");
  }
  if (!how.passphrase && !how.unencrypted) {
    return exportFailed(format, "a private key leaves in the clear only when asked to");
  }
  // An empty passphrase would produce a file that looks protected but that anyone could open.
  if (how.passphrase && how.passphrase->empty()) {
    return exportFailed(format, "the passphrase is empty");
  }
  // Only the success of CrtOf matters here; its values are dropped. It refuses a key without
  // exactly two primes, and Validate follows, both before any private byte is encoded.
  if (auto crt = detail::CrtOf(key); !crt) return exportFailed(format, crt.error());
  if (auto valid = key.Validate(); !valid) return exportFailed(format, valid.error());
  if (format == KeyFormat::Jwk) return detail::ExportJwkPrivate(key);
  const auto& pkey = KeyAccess::PKey(key);
  if (!pkey) return exportFailed(format, pkey.error());
  if (how.passphrase) return encryptPkcs8(pkey->get(), format, *how.passphrase, how.kdf);
  return encode<utils::SecureBytes>(pkey->get(), EVP_PKEY_KEYPAIR, isPem(format) ? "PEM" : "DER",
                                    structureOf(format), true);
}

Result<void> WritePublicKeyAs(const RSAPubKey& key, KeyFormat format,
                              const std::filesystem::path& path, WriteMode mode) {
  const ossl::ErrorScope errors;
  auto data = ExportPublicKey(key, format);
  // A failed export returns before WriteFiles is called, so whatever is at the path stays as it
  // was.
  if (!data) return std::unexpected(std::move(data.error()));
  const utils::FileWrite files[] = {{path, *data, kPublicFileMode, mode == WriteMode::Exclusive}};
  return utils::WriteFiles(files);
}

Result<void> WritePrivateKeyAs(const RSAKey& key, KeyFormat format, const PrivateExport& how,
                               const std::filesystem::path& path, WriteMode mode) {
  const ossl::ErrorScope errors;
  auto data = ExportPrivateKey(key, format, how);
  if (!data) return std::unexpected(std::move(data.error()));
  const utils::FileWrite files[] = {{path, *data, kPrivateFileMode, mode == WriteMode::Exclusive}};
  return utils::WriteFiles(files);
}

Result<void> WritePublicKeyFile(const RSAPubKey& key, const std::filesystem::path& path,
                                WriteMode mode) {
  const ossl::ErrorScope errors;
  auto text = detail::PublicText(key);
  if (!text) return std::unexpected(std::move(text.error()));
  const utils::FileWrite files[] = {{path, *text, kPublicFileMode, mode == WriteMode::Exclusive}};
  return utils::WriteFiles(files);
}

Result<void> WriteKeyFiles(const RSAKey& key, const std::filesystem::path& publicPath,
                           const std::filesystem::path& privatePath, WriteMode mode) {
  const ossl::ErrorScope errors;
  // Both texts are complete before the single WriteFiles call, so a failed conversion of either
  // key half touches neither path.
  auto privateText = detail::PrivateText(key);
  if (!privateText) return std::unexpected(std::move(privateText.error()));
  auto publicText = detail::PublicText(key.PublicKey());
  if (!publicText) return std::unexpected(std::move(publicText.error()));
  const bool exclusive = mode == WriteMode::Exclusive;
  // The private file first, as RSAKey::WriteTo writes them.
  const utils::FileWrite files[] = {{privatePath, *privateText, kPrivateFileMode, exclusive},
                                    {publicPath, *publicText, kPublicFileMode, exclusive}};
  return utils::WriteFiles(files);
}

// ---- import ----

Result<RSAPubKey> ImportPublicKey(std::span<const std::uint8_t> data, KeyFormat format) {
  const ossl::ErrorScope errors;
  if (!HoldsPublicKey(format))
    return detail::ImportFailed(format, "a format of private keys only",
                                ErrorKind::InvalidArgument);
  if (format == KeyFormat::OpenSSH) return detail::ImportOpenSSH(data);
  if (format == KeyFormat::Jwk) return detail::ImportJwkPublic(data);
  // derOf needs somewhere to report encryption, but it sets the flag only for PKCS#8 PEM, which
  // the check above has already refused as a private format.
  bool encrypted = false;
  auto der = derOf(format, data, false, encrypted);
  if (!der) return std::unexpected(std::move(der.error()));
  auto pkey = decodeDer(format, *der, structureOf(format), EVP_PKEY_PUBLIC_KEY, std::nullopt,
                        describe(format, false));
  if (!pkey) return std::unexpected(std::move(pkey.error()));
  // A decoder asked for the public part may still return a key that carries D. Refusing it tells
  // the caller that the input was a private key, where dropping D would hide that.
  if (hasBn(pkey->get(), OSSL_PKEY_PARAM_RSA_D)) {
    return detail::ImportFailed(format, "a private key where a public one belongs");
  }
  return publicOf(format, pkey->get());
}

Result<RSAKey> ImportPrivateKey(std::span<const std::uint8_t> data, KeyFormat format,
                                std::optional<std::span<const std::uint8_t>> passphrase) {
  const ossl::ErrorScope errors;
  if (!HoldsPrivateKey(format))
    return detail::ImportFailed(format, "a format of public keys only", ErrorKind::InvalidArgument);
  if (format == KeyFormat::Jwk) {
    if (passphrase)
      return detail::ImportFailed(format, "a JWK is never encrypted", ErrorKind::InvalidArgument);
    return detail::ImportJwkPrivate(data);
  }
  // Refused before decoding, so the message names the format as the reason and the answer does not
  // depend on the data.
  if (format == KeyFormat::Pkcs1Der || format == KeyFormat::Pkcs1Pem) {
    if (passphrase)
      return detail::ImportFailed(format, "PKCS#1 keys are never encrypted here",
                                  ErrorKind::InvalidArgument);
  }
  auto pkey = decodePrivate(format, data, passphrase);
  if (!pkey) return std::unexpected(std::move(pkey.error()));
  return privateOf(format, pkey->get());
}

// ---- numbers and texts ----

Result<RSAPubKey> PublicKeyFromNumbers(BigInt n, std::int64_t e) {
  const ossl::ErrorScope errors;
  ossl::Bn exponent(BN_new());
  // A negative exponent is replaced by 0 because the cast to an unsigned word would turn -1 into a
  // huge positive number. The real refusal of negative values follows below.
  if (exponent == nullptr ||
      BN_set_word(exponent.get(), static_cast<BN_ULONG>(e < 0 ? 0 : e)) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA public key"));
  }
  if (e < 0) return Fail(ErrorKind::InvalidKey, "RSA public key: the public exponent is below 3");
  auto checked = detail::CheckPublicNumbers(bn(n), exponent.get());
  if (!checked) return Fail(checked.error().kind(), "RSA public key: " + checked.error().message());
  return RSAPubKey(std::move(n), *checked);
}

Result<RSAKey> KeyFromNumbers(BigInt n, std::int64_t e, BigInt d, BigInt p, BigInt q) {
  const ossl::ErrorScope errors;
  // Tested before the cast to an unsigned word, which would otherwise lose the sign.
  if (e < 0) return Fail(ErrorKind::InvalidKey, "RSA key: the public exponent is below 3");
  ossl::Bn exponent(BN_new());
  if (exponent == nullptr || BN_set_word(exponent.get(), static_cast<BN_ULONG>(e)) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "RSA key"));
  }
  // The braces fill ImportedNumbers in field order: N, E, D, the two primes, then no CRT values,
  // so MakeImportedKey has nothing to compare and uses the ones it computes.
  auto key = detail::MakeImportedKey({std::move(n), BigIntAccess::Adopt(exponent.release()),
                                      std::move(d), std::move(p), std::move(q), std::nullopt});
  if (!key) return Fail(key.error().kind(), "RSA key: " + key.error().message());
  return key;
}

Result<std::vector<std::uint8_t>> PublicKeyText(const RSAPubKey& key) {
  const ossl::ErrorScope errors;
  auto text = detail::PublicText(key);
  if (!text) return std::unexpected(std::move(text.error()));
  // Copying out of SecureBytes into a plain vector is acceptable because the text holds only N and
  // E. PrivateKeyText keeps the secure type.
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

Result<utils::SecureBytes> PrivateKeyText(const RSAKey& key) {
  const ossl::ErrorScope errors;
  return detail::PrivateText(key);
}

Result<RSAPubKey> ParsePublicKeyText(std::string_view text) {
  const ossl::ErrorScope errors;
  return detail::ParsePublicText("public key text", text);
}

Result<RSAKey> ParseKeyTexts(std::string_view publicText, std::string_view privateText) {
  const ossl::ErrorScope errors;
  // The public text is read first, so its error is the one reported when both texts are bad.
  auto publicKey = ParsePublicKeyText(publicText);
  if (!publicKey) return std::unexpected(std::move(publicKey.error()));
  auto numbers = detail::ParsePrivateText("private key text", privateText);
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  return RSAKey(std::move(*publicKey), std::move(numbers->d), std::move(numbers->primes),
                std::nullopt);
}

Result<RSAPubKey> RecoverPublicKey(const std::filesystem::path& privatePath) {
  const ossl::ErrorScope errors;
  auto numbers = detail::LoadPrivateFile(privatePath);
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  // The path is escaped because it becomes part of the error messages that recover builds.
  return recover(utils::EscapeControls(privatePath.native()), std::move(*numbers));
}

Result<RSAPubKey> RecoverPublicKeyFromText(std::string_view privateText) {
  const ossl::ErrorScope errors;
  auto numbers = detail::ParsePrivateText("private key text", privateText);
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  return recover("the private key text", std::move(*numbers));
}

// ---- fingerprints ----

Result<std::string> Fingerprint(const RSAPubKey& key) {
  const ossl::ErrorScope errors;
  auto der = ExportPublicKey(key, KeyFormat::SpkiDer);
  if (!der) return std::unexpected(std::move(der.error()));
  std::array<std::uint8_t, 32> h{};
  if (auto hashed = sha256Of(*der, h); !hashed) return hashed;
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * h.size());
  for (const auto byte : h) {
    // High half first: the byte 0xAF becomes the characters a and f.
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

Result<std::string> OpenSSHFingerprint(const RSAPubKey& key) {
  const ossl::ErrorScope errors;
  // The key handle itself is not used. Asking for it refuses a key OpenSSL cannot take before its
  // blob is built and hashed.
  if (const auto& pkey = KeyAccess::PKey(key); !pkey) {
    return std::unexpected(pkey.error());
  }
  std::array<std::uint8_t, 32> h{};
  if (auto hashed = sha256Of(detail::OpenSSHBlob(key), h); !hashed) return hashed;
  utils::SecureBytes text;
  base64::Encode(h, base64::Alphabet::Standard, false, text);
  return "SHA256:" + std::string(text.begin(), text.end());
}

}  // namespace quorvane::rsa
