// SPDX-License-Identifier: Apache-2.0
// Benchmarks of the key module. Each figure has a peer measured in the same run: OpenSSL's
// own key generator, a freshly generated key for signing, raw EVP des-ede3-cbc for the cipher.
// The prime search's steps have none: they compare two builds, run in turn.
//
//   build/bench/bench/quorvane_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <quorvane/crypto/bigint_internal.hpp>
#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/openssl.hpp>
#include <quorvane/crypto/random.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_internal.hpp>

namespace {

using namespace quorvane;

// The value of a result a benchmark's set-up cannot go on without; a failure ends the run
// with the error's message.
template <class T>
T must(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "quorvane_bench: %s\n", result.error().message().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

void GenRSAKeys(benchmark::State& state) {
  for (auto _ : state) {
    auto key = rsa::GenRSAKeys(state.range(0));
    if (!key) state.SkipWithError(key.error().message().c_str());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(GenRSAKeys)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The peer: OpenSSL 3.0's generator through EVP.
void OpenSSLKeygen(benchmark::State& state) {
  for (auto _ : state) {
    ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(state.range(0))) != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1) {
      state.SkipWithError("EVP_PKEY_generate failed");
    }
    EVP_PKEY_free(key);
  }
}
BENCHMARK(OpenSSLKeygen)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The prime search's own steps, per prime size with the sieve bound that keys of that size
// use: one candidate (its construction, its sieve and any redraws), and the sieve alone on
// candidates that pass it, which run it to its end.
struct Candidates {
  explicit Candidates(int bits)
      : source(rsa::detail::CandidateSource::Make(bits, rsa::detail::SieveBoundFor(bits))) {}
  Result<rsa::detail::CandidateSource> source;
  ossl::BnCtx ctx{BN_CTX_new()};
  random::RandomStream random;
};

void CandidateNext(benchmark::State& state) {
  Candidates c(static_cast<int>(state.range(0)));
  ossl::Bn w(BN_new());
  if (!c.source) {
    state.SkipWithError(c.source.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    if (auto next = c.source->Next(w.get(), c.ctx.get(), c.random); !next) {
      state.SkipWithError(next.error().message().c_str());
      break;
    }
  }
}
BENCHMARK(CandidateNext)->Arg(512)->Arg(1024)->Arg(1100)->Arg(2048)->Unit(benchmark::kMicrosecond);

void CandidateSieve(benchmark::State& state) {
  Candidates c(static_cast<int>(state.range(0)));
  if (!c.source) {
    state.SkipWithError(c.source.error().message().c_str());
    return;
  }
  std::vector<ossl::Bn> passing(64);
  for (auto& w : passing) {
    w.reset(BN_new());
    if (auto next = c.source->Next(w.get(), c.ctx.get(), c.random); !next) {
      state.SkipWithError(next.error().message().c_str());
      return;
    }
  }
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(c.source->PassesSieve(passing[i++ % passing.size()].get()));
}
BENCHMARK(CandidateSieve)->Arg(512)->Arg(1024)->Arg(1100)->Arg(2048)->Unit(benchmark::kMicrosecond);

const rsa::RSAKey& freshKey() {
  static const rsa::RSAKey key = must(rsa::GenRSAKeys(2048));
  return key;
}

const rsa::RSAKey& loadedKey() {
  static const rsa::RSAKey key = [] {
    // A directory of its own: another run at the same time must not remove this one's files.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-bench-keys-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("quorvane_bench: mkdtemp");
      std::exit(1);
    }
    const std::filesystem::path dir = pattern;
    must(freshKey().WriteTo(dir / "k.pub", dir / "k"));
    auto loaded = must(rsa::LoadRSAKeys(dir / "k.pub", dir / "k"));
    std::filesystem::remove_all(dir);
    return loaded;
  }();
  return key;
}

const std::vector<std::uint8_t> kMessage(256, 0x61);

void SignFresh(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(freshKey().Sign(kMessage));
}
BENCHMARK(SignFresh)->Unit(benchmark::kMicrosecond);

void SignLoaded(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(loadedKey().Sign(kMessage));
}
BENCHMARK(SignLoaded)->Unit(benchmark::kMicrosecond);

// Signing from several threads at once: one key that they all share, against a key of their
// own each (the same numbers, made apart). A shared key used to make its threads wait on the
// lock of OpenSSL's blinding; the ratio of the two rates is the figure to read.
void SignShared(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(freshKey().Sign(kMessage));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(SignShared)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->Threads(15)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

const std::vector<rsa::RSAKey>& ownKeys() {
  static const std::vector<rsa::RSAKey> keys = [] {
    const rsa::RSAKey& key = freshKey();
    std::vector<rsa::RSAKey> made;
    for (int i = 0; i < 16; ++i) {
      made.emplace_back(rsa::RSAPubKey(key.PublicKey().N(), key.PublicKey().E()), key.D(),
                        key.Primes(), key.Precomputed());
    }
    return made;
  }();
  return keys;
}

void SignOwn(benchmark::State& state) {
  const rsa::RSAKey& key = ownKeys()[static_cast<std::size_t>(state.thread_index())];
  for (auto _ : state)
    benchmark::DoNotOptimize(key.Sign(kMessage));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(SignOwn)->Threads(1)->Threads(4)->Threads(8)->Threads(15)->UseRealTime()->Unit(
    benchmark::kMicrosecond);

// Two constant-time exponentiations modulo 1024-bit numbers, as the prime search pairs its
// Miller-Rabin rounds: at once (BN_mod_exp_mont_consttime_x2) against one after the other.
struct ExpPair {
  ossl::BnCtx ctx{BN_CTX_new()};
  ossl::Bn a1{BN_new()}, a2{BN_new()}, p1{BN_new()}, p2{BN_new()}, m1{BN_new()}, m2{BN_new()},
      r1{BN_new()}, r2{BN_new()};
  ExpPair() {
    for (BIGNUM* m : {m1.get(), m2.get()})
      BN_rand(m, 1024, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    BN_rand_range(a1.get(), m1.get());
    BN_rand_range(a2.get(), m2.get());
    BN_rand(p1.get(), 1023, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    BN_rand(p2.get(), 1023, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  }
};

void ExpTogether(benchmark::State& state) {
  ExpPair e;
  for (auto _ : state) {
    BN_mod_exp_mont_consttime_x2(e.r1.get(), e.a1.get(), e.p1.get(), e.m1.get(), nullptr,
                                 e.r2.get(), e.a2.get(), e.p2.get(), e.m2.get(), nullptr,
                                 e.ctx.get());
  }
}
BENCHMARK(ExpTogether)->Unit(benchmark::kMicrosecond);

void ExpInTurn(benchmark::State& state) {
  ExpPair e;
  for (auto _ : state) {
    BN_mod_exp_mont_consttime(e.r1.get(), e.a1.get(), e.p1.get(), e.m1.get(), e.ctx.get(), nullptr);
    BN_mod_exp_mont_consttime(e.r2.get(), e.a2.get(), e.p2.get(), e.m2.get(), e.ctx.get(), nullptr);
  }
}
BENCHMARK(ExpInTurn)->Unit(benchmark::kMicrosecond);

// The peer of Sign's own check: OpenSSL's PKCS#1 v1.5 SHA-512 signature on the same numbers,
// which returns what it computed without undoing it with the public exponent.
void RawEvpSign(benchmark::State& state) {
  const auto digest = [] {
    std::vector<std::uint8_t> h(64);
    unsigned int size = 0;
    EVP_Digest(kMessage.data(), kMessage.size(), h.data(), &size, EVP_sha512(), nullptr);
    return h;
  }();
  static const ossl::PKey pkey = [] {
    const auto& key = freshKey();
    EVP_PKEY* made = nullptr;
    ossl::PKeyCtx gen(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    ossl::ParamBld bld(OSSL_PARAM_BLD_new());
    const auto push = [&](const char* name, const rsa::BigInt& value) {
      return OSSL_PARAM_BLD_push_BN(bld.get(), name, rsa::BigIntAccess::Get(value)) == 1;
    };
    ossl::Bn e(BN_new());
    const auto& crt = *key.Precomputed();
    if (!e || BN_set_word(e.get(), 65537) != 1 ||
        !push(OSSL_PKEY_PARAM_RSA_N, key.PublicKey().N()) ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1 ||
        !push(OSSL_PKEY_PARAM_RSA_D, key.D()) ||
        !push(OSSL_PKEY_PARAM_RSA_FACTOR1, key.Primes()[0]) ||
        !push(OSSL_PKEY_PARAM_RSA_FACTOR2, key.Primes()[1]) ||
        !push(OSSL_PKEY_PARAM_RSA_EXPONENT1, crt.Dp) ||
        !push(OSSL_PKEY_PARAM_RSA_EXPONENT2, crt.Dq) ||
        !push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, crt.Qinv)) {
      std::fputs("RSA parameters could not be built\n", stderr);
      std::exit(1);
    }
    ossl::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params || EVP_PKEY_fromdata_init(gen.get()) != 1 ||
        EVP_PKEY_fromdata(gen.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1) {
      std::fputs("EVP_PKEY_fromdata failed\n", stderr);
      std::exit(1);
    }
    return ossl::PKey(made);
  }();
  std::vector<std::uint8_t> signature(256);
  for (auto _ : state) {
    ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    std::size_t size = signature.size();
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha512()) != 1 ||
        EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) != 1) {
      state.SkipWithError("EVP_PKEY_sign failed");
    }
    benchmark::DoNotOptimize(signature.data());
  }
}
BENCHMARK(RawEvpSign)->Unit(benchmark::kMicrosecond);

void VerifySignature(benchmark::State& state) {
  const auto signature = must(freshKey().Sign(kMessage));
  for (auto _ : state) {
    benchmark::DoNotOptimize(freshKey().PublicKey().VerifySignature(kMessage, signature));
  }
}
BENCHMARK(VerifySignature)->Unit(benchmark::kMicrosecond);

const des::DESKey kDesKey(std::vector<std::uint8_t>(24, 0x42));

void Crypt(benchmark::State& state) {
  const std::vector<std::uint8_t> clear(static_cast<std::size_t>(state.range(0)), 0x17);
  for (auto _ : state)
    benchmark::DoNotOptimize(kDesKey.Crypt(clear));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Crypt)->Arg(64)->Arg(8 << 10)->Arg(1 << 20);

void Decrypt(benchmark::State& state) {
  const std::vector<std::uint8_t> clear(static_cast<std::size_t>(state.range(0)), 0x17);
  const auto ciphered = must(kDesKey.Crypt(clear));
  for (auto _ : state)
    benchmark::DoNotOptimize(kDesKey.Decrypt(ciphered));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Decrypt)->Arg(64)->Arg(8 << 10)->Arg(1 << 20);

// The peer: one EVP des-ede3-cbc encryption of the same buffer, padding by EVP.
void RawEvpEncrypt(benchmark::State& state) {
  const std::vector<std::uint8_t> clear(static_cast<std::size_t>(state.range(0)), 0x17);
  std::vector<std::uint8_t> out(clear.size() + 16);
  const std::vector<std::uint8_t> iv(8, 0);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
  for (auto _ : state) {
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n = 0, m = 0;
    EVP_EncryptInit_ex2(ctx.get(), cipher, kDesKey.Bytes().data(), iv.data(), nullptr);
    EVP_EncryptUpdate(ctx.get(), out.data(), &n, clear.data(), static_cast<int>(clear.size()));
    EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(RawEvpEncrypt)->Arg(64)->Arg(8 << 10)->Arg(1 << 20);

// The peer of Decrypt: one EVP des-ede3-cbc decryption, padding removed by EVP.
void RawEvpDecrypt(benchmark::State& state) {
  const std::vector<std::uint8_t> clear(static_cast<std::size_t>(state.range(0)), 0x17);
  const auto ciphered = must(kDesKey.Crypt(clear));
  std::vector<std::uint8_t> out(ciphered.size());
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
  for (auto _ : state) {
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n = 0, m = 0;
    EVP_DecryptInit_ex2(ctx.get(), cipher, kDesKey.Bytes().data(), ciphered.data(), nullptr);
    EVP_DecryptUpdate(ctx.get(), out.data(), &n, ciphered.data() + 8,
                      static_cast<int>(ciphered.size() - 8));
    EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &m);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(RawEvpDecrypt)->Arg(64)->Arg(8 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
