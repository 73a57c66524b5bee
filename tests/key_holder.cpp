// SPDX-License-Identifier: Apache-2.0
// A process that loads a Triple-DES key and an RSA key, uses them (and writes them again), then
// holds them until it is killed: what a core dump of a program that uses the library catches.
// With --plain-copy it also keeps a copy of the Triple-DES key in ordinary memory, which a
// dump must show, so that a search that finds nothing is known to work.
//
//   quorvane_key_holder [--plain-copy] DES-KEY RSA-PUBLIC RSA-PRIVATE OUT-DIR
//
// It writes its process ID to OUT-DIR/ready once it holds the keys.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>

namespace {

int failed(const char* what, const quorvane::Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool plainCopy = !args.empty() && args.front() == "--plain-copy";
  if (plainCopy) args.erase(args.begin());
  if (args.size() != 4) {
    std::fputs("usage: quorvane_key_holder [--plain-copy] DES-KEY RSA-PUBLIC RSA-PRIVATE OUT-DIR\n",
               stderr);
    return 2;
  }
  // The test dumps this process with a debugger that is not its parent.
  (void)::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const std::filesystem::path out = args[3];

  auto des = des::LoadDESKey(args[0]);
  if (!des) return failed("load the Triple-DES key", des.error());
  const std::vector<std::uint8_t> message(100, 0x61);
  auto ciphered = des->Crypt(message);
  if (!ciphered) return failed("encrypt", ciphered.error());
  auto clear = des->Decrypt(*ciphered);
  if (!clear) return failed("decrypt", clear.error());
  if (auto written = des->WriteTo(out / "des-key.copy"); !written) {
    return failed("write the Triple-DES key", written.error());
  }

  auto rsa = rsa::LoadRSAKeys(args[1], args[2]);
  if (!rsa) return failed("load the RSA key", rsa.error());
  auto signature = rsa->Sign(message);
  if (!signature) return failed("sign", signature.error());
  if (auto verified = rsa->PublicKey().VerifySignature(message, *signature); !verified) {
    return failed("verify", verified.error());
  }
  if (auto valid = rsa->Validate(); !valid) return failed("validate", valid.error());
  if (auto written = rsa->WriteTo(out / "rsa-key.pub.copy", out / "rsa-key.copy"); !written) {
    return failed("write the RSA key", written.error());
  }

  // Ordinary memory, for the search's own check.
  std::vector<std::uint8_t> copy;
  if (plainCopy) copy.assign(des->Bytes().begin(), des->Bytes().end());

  std::ofstream(out / "ready.tmp") << ::getpid() << '\n';
  std::filesystem::rename(out / "ready.tmp", out / "ready");
  for (;;)
    ::pause();
}
