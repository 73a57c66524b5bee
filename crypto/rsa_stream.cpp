// SPDX-License-Identifier: Apache-2.0
// Signatures over a stream: its SHA-512 digest taken chunk by chunk, then signed as a digest.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/utils/file_descriptor.hpp>
#include <quorvane/utils/literal.hpp>
#include <quorvane/utils/system_error.hpp>

namespace quorvane::rsa {

namespace {

// Large enough that the system calls cost nothing beside the hash; small enough for a stack.
constexpr std::size_t kChunkSize = std::size_t{64} << 10;

[[nodiscard]] Result<std::array<std::uint8_t, kDigestSize>> streamDigest(int fd,
                                                                         std::string_view name) {
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  if (ctx == nullptr || EVP_DigestInit_ex2(ctx.get(), EVP_sha512(), nullptr) != 1) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "SHA-512"));
  }
  std::array<std::uint8_t, kChunkSize> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("read", std::filesystem::path(name), errno));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(n)) != 1) {
      return std::unexpected(ossl::LastError(ErrorKind::Internal, "SHA-512"));
    }
  }
  std::array<std::uint8_t, kDigestSize> h{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), h.data(), &size) != 1 || size != h.size()) {
    return std::unexpected(ossl::LastError(ErrorKind::Internal, "SHA-512"));
  }
  return h;
}

[[nodiscard]] Result<utils::detail::FileDescriptor> openForReading(
    const std::filesystem::path& path) {
  utils::detail::FileDescriptor fd(utils::detail::OpenRetrying(path.c_str(), O_RDONLY));
  if (!fd.valid()) return std::unexpected(SystemError("open", path, errno));
  return fd;
}

}  // namespace

Result<std::vector<std::uint8_t>> RSAKey::SignStream(int fd, std::string_view name) const {
  const ossl::ErrorScope errors;
  const auto h = streamDigest(fd, name);
  if (!h) return std::unexpected(h.error());
  return SignDigest(*h);
}

Result<std::vector<std::uint8_t>> RSAKey::SignFile(const std::filesystem::path& path) const {
  const ossl::ErrorScope errors;
  auto fd = openForReading(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return SignStream(fd->get(), path.native());
}

Result<void> RSAPubKey::VerifyStream(int fd, std::string_view name,
                                     std::span<const std::uint8_t> signature) const {
  const ossl::ErrorScope errors;
  const auto h = streamDigest(fd, name);
  if (!h) return std::unexpected(h.error());
  return VerifyDigest(*h, signature);
}

Result<void> RSAPubKey::VerifyFile(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> signature) const {
  const ossl::ErrorScope errors;
  auto fd = openForReading(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return VerifyStream(fd->get(), path.native(), signature);
}

}  // namespace quorvane::rsa
