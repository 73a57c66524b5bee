// SPDX-License-Identifier: Apache-2.0
// Memory running out for a moment: an allocator that fails the N-th allocation of a call (once,
// or from there on), swept over N until the call needs no more. Every run either succeeds with
// the right result or fails as out of memory and changes nothing; the next call, with memory
// back, succeeds. Its own program, since OpenSSL takes its allocator only before its first
// allocation.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/quorvane.h>

#include "failing_new.hpp"
#include "helpers.hpp"

namespace {

// The armed thread's allocations are counted; the N-th fails, and with `from` every later one.
thread_local bool armed = false;
// Restarted by each armed call, so N counts from the start of that call.
thread_local long calls = 0;
thread_local long failAt = 0;
thread_local bool from = false;
// Stays set through a whole run, even when the run arms several calls; sweep clears it before the
// run and reads it after.
thread_local bool failedOne = false;

// With failAt 3, allocations 1 and 2 pass and 3 fails; 4 passes again unless `from` is set, when
// it and all later ones fail. Unarmed allocations are not even counted, so set-up and assertions
// do not shift N.
bool failNow() noexcept {
  if (!armed) return false;
  ++calls;
  const bool fail = calls == failAt || (from && calls > failAt);
  failedOne = failedOne || fail;
  return fail;
}

void* sslMalloc(std::size_t size, const char* /*file*/, int /*line*/) {
  return failNow() ? nullptr : std::malloc(size);
}

// A refused call leaves the old block untouched and still owned by the caller, as realloc
// promises.
void* sslRealloc(void* old, std::size_t size, const char* /*file*/, int /*line*/) {
  return failNow() ? nullptr : std::realloc(old, size);
}

void sslFree(void* block, const char* /*file*/, int /*line*/) {
  std::free(block);
}

// Set in main and checked by SetUp, where a failure can be reported as a test failure.
bool hooked = false;

}  // namespace

// Shares its counter with the OpenSSL hooks, so one N runs through both kinds of allocation in the
// order they happen.
bool quorvane::test::AllocationFails(std::size_t /*size*/) noexcept {
  return failNow();
}

namespace quorvane {
namespace {

using test::Bytes;
using test::Must;

// Runs the one call under test with allocations failing as this run says.
struct Armed {
  long n;
  bool from;
  // The member `from` hides the global of that name, hence the `::`. Arming comes last and
  // disarming directly follows the call, so that only its own allocations count. If the call
  // throws, disarming is skipped and falls to the catcher, underCxx.
  template <class Call>
  auto operator()(Call&& call) const {
    calls = 0;
    failAt = n;
    ::from = from;
    armed = true;
    auto result = call();
    armed = false;
    return result;
  }
};

// `run` for N = 1, 2, ... in each mode, each run on a thread of its own (a thread's first
// call sets up its per-thread state), until a run meets no failure.
void sweep(const std::function<void(const Armed&)>& run) {
  // The first mode fails a single allocation and lets the code go on with memory back; the second
  // also fails whatever the error handling itself tries to allocate.
  for (const bool mode : {false, true}) {
    for (long n = 1;; ++n) {
      const std::string trace = (mode ? "from allocation " : "allocation ") + std::to_string(n);
      bool met = false;
      // An exception that left this thread would end the program, as GoogleTest does not catch it
      // here. `met` can be a plain bool because it is read only after the join.
      std::thread([&] {
        SCOPED_TRACE(trace);  // traces are a thread's own
        failedOne = false;
        run(Armed{n, mode});
        met = failedOne;
      }).join();
      // A run without a failure means that N has passed the last allocation of every armed call.
      // An ASSERT in `run` returns only from that lambda, so fatal failures are looked for here,
      // or the loop would repeat them.
      if (!met || testing::Test::HasFatalFailure()) break;
      ASSERT_LT(n, 100000) << "the call never completes";
    }
  }
}

class OutOfMemory : public testing::Test {
 protected:
  // Runs unarmed, before the first fixture is built. The tests load these files again for each
  // run, so that the armed call is the first use of a fresh key.
  static void SetUpTestSuite() {
    key_ = new rsa::RSAKey(Must(rsa::GenRSAKeys(1024)));
    Must(key_->WriteTo(dir_->path() / "rsa-key.pub", dir_->path() / "rsa-key"));
    Must(des::DESKey(std::vector<std::uint8_t>(24, 0x42)).WriteTo(dir_->path() / "des-key"));
  }

  void SetUp() override {
    // Without the hooks OpenSSL's allocations would never fail, and the sweeps would pass having
    // tested little.
    ASSERT_TRUE(hooked) << "OpenSSL's allocator could not be replaced";
#ifdef QUORVANE_SANITIZER_NEW
    GTEST_SKIP() << "the sanitizer's own operator new cannot be made to fail";
#endif
  }

  // Must exist before the suite's set-up writes into it and before the path members below are
  // initialised from it.
  static inline test::TempDir* dir_ = new test::TempDir;
  // Not generated here: static initialisation runs before main has replaced OpenSSL's allocator.
  static inline rsa::RSAKey* key_ = nullptr;
  // Paths made before a run: the test's own allocations must not fail.
  const std::string pub_ = (dir_->path() / "rsa-key.pub").string();
  const std::string priv_ = (dir_->path() / "rsa-key").string();
  const std::string desPath_ = (dir_->path() / "des-key").string();
  const std::vector<std::uint8_t> message_ = Bytes("a message");
};

// `size` must not exceed the vector's size, which span::first does not check for the caller.
std::vector<std::uint8_t> firstBytes(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  const auto first = std::span(bytes).first(size);
  return {first.begin(), first.end()};
}

// The C interface's out-of-memory outcome: its code, an untouched output, a NULL handle.
void expectOutOfMemory(int code) {
  EXPECT_EQ(code, QV_ERROR_OUT_OF_MEMORY) << qv_last_error();
}

TEST_F(OutOfMemory, CInterfaceSignsWithAKeyWhoseFirstUseFailed) {
  const auto expected = Must(key_->Sign(message_));
  sweep([&](const Armed& run) {
    qv_rsa_key* key = nullptr;
    ASSERT_EQ(qv_rsa_load(pub_.c_str(), priv_.c_str(), &key), QV_OK);
    // The filler makes stray writes visible: after a failure all 512 bytes must still be 0xEE and
    // `size` must still be 512.
    std::vector<std::uint8_t> signature(512, 0xEE);
    std::size_t size = signature.size();
    const int code = run([&] {
      return qv_rsa_sign(key, message_.data(), message_.size(), signature.data(), &size);
    });
    if (code == QV_OK) {
      EXPECT_EQ(firstBytes(signature, size), expected);
    } else {
      expectOutOfMemory(code);
      EXPECT_EQ(size, 512u);
      EXPECT_EQ(signature, std::vector<std::uint8_t>(512, 0xEE));
    }
    // A successful call has lowered this to the signature's length, so the full capacity is given
    // again.
    size = signature.size();
    // The same handle is used again, unarmed: a failed first use must not leave the key half set
    // up.
    EXPECT_EQ(qv_rsa_sign(key, message_.data(), message_.size(), signature.data(), &size), QV_OK)
        << qv_last_error();
    EXPECT_EQ(firstBytes(signature, size), expected);
    qv_rsa_free(key);
  });
}

TEST_F(OutOfMemory, CInterfaceVerifiesWithAKeyWhoseFirstUseFailed) {
  const auto signature = Must(key_->Sign(message_));
  const auto wrong = [&] {
    auto altered = signature;
    altered[5] ^= 1;
    return altered;
  }();
  // The pointer tells which signature is under test and so which code is right for it.
  for (const auto* given : {&signature, &wrong}) {
    const int right = given == &signature ? QV_OK : QV_ERROR_INVALID_SIGNATURE;
    SCOPED_TRACE(right == QV_OK ? "a good signature" : "a bad signature");
    sweep([&](const Armed& run) {
      qv_rsa_pubkey* pub = nullptr;
      ASSERT_EQ(qv_rsa_pubkey_load(pub_.c_str(), &pub), QV_OK);
      const auto verify = [&] {
        return qv_rsa_pubkey_verify(pub, message_.data(), message_.size(), given->data(),
                                    given->size());
      };
      const int code = run(verify);
      // Anything but the right code must be out of memory. Lack of memory may neither pass a bad
      // signature nor call a good one invalid.
      if (code != right) expectOutOfMemory(code);
      EXPECT_EQ(verify(), right) << qv_last_error();
      qv_rsa_pubkey_free(pub);
    });
  }
}

TEST_F(OutOfMemory, CInterfaceValidatesLoadsAndGenerates) {
  sweep([&](const Armed& run) {
    qv_rsa_key* key = nullptr;
    ASSERT_EQ(qv_rsa_load(pub_.c_str(), priv_.c_str(), &key), QV_OK);
    const int code = run([&] { return qv_rsa_validate(key); });
    if (code != QV_OK) expectOutOfMemory(code);
    EXPECT_EQ(qv_rsa_validate(key), QV_OK) << qv_last_error();
    qv_rsa_free(key);
  });
  sweep([&](const Armed& run) {
    qv_rsa_key* key = nullptr;
    const int code = run([&] { return qv_rsa_load(pub_.c_str(), priv_.c_str(), &key); });
    if (code == QV_OK) {
      EXPECT_EQ(qv_rsa_validate(key), QV_OK) << qv_last_error();
    } else {
      expectOutOfMemory(code);
      // A failed load must leave no handle behind; the free below is then given NULL.
      EXPECT_EQ(key, nullptr);
    }
    qv_rsa_free(key);
  });
  sweep([&](const Armed& run) {
    qv_rsa_pubkey* pub = nullptr;
    const int code = run([&] { return qv_rsa_pubkey_load(pub_.c_str(), &pub); });
    if (code == QV_OK) {
      std::size_t bits = 0;
      EXPECT_EQ(qv_rsa_pubkey_bits(pub, &bits), QV_OK);
      EXPECT_EQ(bits, 1024u);
    } else {
      expectOutOfMemory(code);
      EXPECT_EQ(pub, nullptr);
    }
    qv_rsa_pubkey_free(pub);
  });
  sweep([&](const Armed& run) {
    qv_rsa_pubkey* pub = nullptr;
    ASSERT_EQ(qv_rsa_pubkey_load(pub_.c_str(), &pub), QV_OK);
    // Worked out while unarmed, so it takes no part in the count.
    const std::string expected(Must(key_->PublicKey().N().ToDecimal()).view());
    std::vector<char> text(2048, 'x');
    std::size_t size = text.size();
    const int code = run([&] { return qv_rsa_pubkey_modulus(pub, text.data(), &size); });
    if (code == QV_OK) {
      // Reads up to the terminating NUL, which the call must write since the buffer is full of
      // 'x'. A 1024-bit modulus has at most 309 digits, so 2048 is ample.
      EXPECT_EQ(std::string(text.data()), expected);
    } else {
      expectOutOfMemory(code);
      EXPECT_EQ(size, 2048u);
    }
    qv_rsa_pubkey_free(pub);
  });
  sweep([&](const Armed& run) {
    qv_rsa_key* key = nullptr;
    // Each run makes a different key, so success is judged by validating it, not by comparing it
    // with key_.
    const int code = run([&] { return qv_rsa_generate(512, &key); });
    if (code == QV_OK) {
      EXPECT_EQ(qv_rsa_validate(key), QV_OK) << qv_last_error();
    } else {
      expectOutOfMemory(code);
      EXPECT_EQ(key, nullptr);
    }
    qv_rsa_free(key);
  });
}

TEST_F(OutOfMemory, CInterfaceEncryptsAndDecrypts) {
  // The same 24 bytes that the suite's set-up wrote to desPath_, so each key can undo what the
  // other encrypts.
  const des::DESKey reference(std::vector<std::uint8_t>(24, 0x42));
  const auto ciphered = Must(reference.Crypt(message_));
  sweep([&](const Armed& run) {
    qv_des_key* key = nullptr;
    const int code = run([&] { return qv_des_load(desPath_.c_str(), &key); });
    if (code != QV_OK) {
      expectOutOfMemory(code);
      EXPECT_EQ(key, nullptr);
      // Loads again with memory back, so the calls below have a key even in runs where the armed
      // load failed.
      ASSERT_EQ(qv_des_load(desPath_.c_str(), &key), QV_OK);
    }
    std::vector<std::uint8_t> out(64, 0xEE);
    std::size_t size = out.size();
    // A second armed call in the same run: its count starts again at 1, and the sweep ends only
    // when load, encryption and decryption all get through without a failure.
    const int encrypted = run(
        [&] { return qv_des_encrypt(key, message_.data(), message_.size(), out.data(), &size); });
    if (encrypted == QV_OK) {
      EXPECT_EQ(Must(reference.Decrypt(std::span(out).first(size))),
                utils::SecureBytes(message_.begin(), message_.end()));
    } else {
      expectOutOfMemory(encrypted);
      EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0xEE));
    }
    // Clears the ciphertext of a successful encryption, which would otherwise spoil the check for
    // an untouched buffer below.
    std::fill(out.begin(), out.end(), 0xEE);
    size = out.size();
    const int decrypted = run(
        [&] { return qv_des_decrypt(key, ciphered.data(), ciphered.size(), out.data(), &size); });
    if (decrypted == QV_OK) {
      EXPECT_EQ(firstBytes(out, size), message_);
    } else {
      expectOutOfMemory(decrypted);
      EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0xEE));
    }
    size = out.size();
    EXPECT_EQ(qv_des_decrypt(key, ciphered.data(), ciphered.size(), out.data(), &size), QV_OK);
    qv_des_free(key);
  });
  sweep([&](const Armed& run) {
    qv_des_key* key = nullptr;
    const int code = run([&] { return qv_des_generate(&key); });
    if (code != QV_OK) {
      expectOutOfMemory(code);
      EXPECT_EQ(key, nullptr);
    }
    qv_des_free(key);
  });
}

// The C++ API's out-of-memory outcome: an error that says so, or std::bad_alloc, which the
// runs below turn into one.
constexpr const char* kThrown = "std::bad_alloc";

bool outOfMemory(const Error& error) {
  return error.kind() == ErrorKind::OutOfMemory;
}

// `call` under `run`, with a std::bad_alloc that escapes it as an error.
template <class Call>
auto underCxx(const Armed& run, Call&& call) -> decltype(call()) {
  try {
    return run(call);
  } catch (const std::bad_alloc&) {
    // The throw skipped the disarming in Armed. This has to come before Fail, whose own
    // allocations could otherwise fail too when every later one does.
    armed = false;
    return Fail(ErrorKind::OutOfMemory, kThrown);
  }
}

template <class T>
void expectOutOfMemory(const Result<T>& result) {
  // Returns before error() is read from a result that holds a value.
  ASSERT_FALSE(result);
  EXPECT_TRUE(outOfMemory(result.error())) << result.error().message();
}

TEST_F(OutOfMemory, CxxApiSignsVerifiesAndValidatesWithKeysWhoseFirstUseFailed) {
  const auto expected = Must(key_->Sign(message_));
  sweep([&](const Armed& run) {
    // Loaded afresh and unarmed in each run, so that the failure meets whatever the key sets up on
    // its first use.
    const auto key = Must(rsa::LoadRSAKeys(pub_, priv_));
    const auto signature = underCxx(run, [&] { return key.Sign(message_); });
    if (signature) {
      EXPECT_EQ(*signature, expected);
    } else {
      expectOutOfMemory(signature);
    }
    // The key object that met the failure has to sign correctly now, with the same bytes as
    // before.
    EXPECT_EQ(Must(key.Sign(message_)), expected);
  });
  sweep([&](const Armed& run) {
    const auto pub = Must(rsa::LoadRSAPubKey(pub_));
    const auto verified = underCxx(run, [&] { return pub.VerifySignature(message_, expected); });
    if (!verified) expectOutOfMemory(verified);
    Must(pub.VerifySignature(message_, expected));
  });
  sweep([&](const Armed& run) {
    const auto key = Must(rsa::LoadRSAKeys(pub_, priv_));
    const auto valid = underCxx(run, [&] { return key.Validate(); });
    if (!valid) expectOutOfMemory(valid);
    Must(key.Validate());
  });
}

TEST_F(OutOfMemory, CxxApiLoadsGeneratesAndCiphers) {
  const des::DESKey reference(std::vector<std::uint8_t>(24, 0x42));
  const auto ciphered = Must(reference.Crypt(message_));
  sweep([&](const Armed& run) {
    const auto loaded = underCxx(run, [&] { return rsa::LoadRSAKeys(pub_, priv_); });
    if (loaded) {
      EXPECT_EQ(loaded->D(), key_->D());
      EXPECT_EQ(loaded->PublicKey().N(), key_->PublicKey().N());
    } else {
      expectOutOfMemory(loaded);
    }
  });
  sweep([&](const Armed& run) {
    const auto made = underCxx(run, [&] { return rsa::GenRSAKeys(512); });
    if (made) {
      Must(made->Validate());
    } else {
      expectOutOfMemory(made);
    }
  });
  sweep([&](const Armed& run) {
    const auto loaded = underCxx(run, [&] { return des::LoadDESKey(desPath_); });
    if (loaded) {
      EXPECT_EQ(test::Plain(loaded->Bytes()), test::Plain(reference.Bytes()));
    } else {
      expectOutOfMemory(loaded);
    }
  });
  sweep([&](const Armed& run) {
    // `reference` is shared by all runs and has already been used, so this covers ciphering itself
    // and not a key's first use.
    const auto encrypted = underCxx(run, [&] { return reference.Crypt(message_); });
    if (encrypted) {
      EXPECT_EQ(test::Plain(Must(reference.Decrypt(*encrypted))), message_);
    } else {
      expectOutOfMemory(encrypted);
    }
    const auto decrypted = underCxx(run, [&] { return reference.Decrypt(ciphered); });
    if (decrypted) {
      EXPECT_EQ(test::Plain(*decrypted), message_);
    } else {
      expectOutOfMemory(decrypted);
    }
  });
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  // Has to come before anything that makes OpenSSL allocate, because from then on it refuses new
  // functions and does not return 1.
  hooked = CRYPTO_set_mem_functions(sslMalloc, sslRealloc, sslFree) == 1;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
