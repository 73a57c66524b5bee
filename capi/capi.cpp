// SPDX-License-Identifier: Apache-2.0
// The C interface: each function checks its pointers, calls the C++ API and turns its Result
// into a status code and this thread's message. Nothing thrown leaves a function.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <quorvane/crypto/des.hpp>
#include <quorvane/crypto/rsa.hpp>
#include <quorvane/crypto/rsa_formats.hpp>
#include <quorvane/crypto/rsa_formats_internal.hpp>
#include <quorvane/crypto/rsa_internal.hpp>
#include <quorvane/quorvane.h>
#include <quorvane/utils/error.hpp>
#include <quorvane/utils/utils_internal.hpp>
#include <quorvane/version.hpp>

// Keys cross the C boundary as opaque handles, created with new and released by the matching free
// function. A call that makes a key checks its out pointer and clears it before it checks the
// rest, then works inside guard, where handOut wraps the new key. A call that returns bytes goes
// through copyOut, which tells the caller the size needed when the buffer is missing or too short.
// Failures are stored in a per-thread slot that the qv_last_ functions read. Success leaves that
// slot as it was, so it means something only right after a failing status.
struct qv_des_key {
  quorvane::des::DESKey key;
};

struct qv_rsa_key {
  quorvane::rsa::RSAKey key;
};

// Holds an RSAPubKey object of its own, so a handle obtained from a qv_rsa_key is freed separately
// from that key, with qv_rsa_pubkey_free.
struct qv_rsa_pubkey {
  quorvane::rsa::RSAPubKey key;
};

namespace {

using quorvane::Error;
using quorvane::ErrorKind;
using quorvane::Result;

// The code of each kind of error; a kind without a row is QV_ERROR.
constexpr struct {
  ErrorKind kind;
  int code;
} kStatusOfKind[] = {
    {ErrorKind::InvalidArgument, QV_ERROR_INVALID_ARGUMENT},
    {ErrorKind::InvalidKey, QV_ERROR_INVALID_KEY},
    {ErrorKind::InvalidSignature, QV_ERROR_INVALID_SIGNATURE},
    {ErrorKind::FileSystem, QV_ERROR_FILE_SYSTEM},
    {ErrorKind::OutOfMemory, QV_ERROR_OUT_OF_MEMORY},
    {ErrorKind::Cancelled, QV_ERROR_CANCELLED},
    {ErrorKind::Internal, QV_ERROR},
};

// A linear scan over the table. Falling back to QV_ERROR means that a new ErrorKind still compiles
// and still reports a failure, but callers cannot tell it from a general one until it gets a row.
constexpr int statusOf(ErrorKind kind) noexcept {
  for (const auto& row : kStatusOfKind) {
    if (row.kind == kind) return row.code;
  }
  return QV_ERROR;
}

// One row per status code. A code added to the header without a row here makes qv_status_text
// answer "unknown status". The texts are string literals, so the pointers handed to C callers stay
// valid for as long as the library is loaded.
constexpr struct {
  int code;
  const char* text;
} kStatusTexts[] = {
    {QV_OK, "success"},
    {QV_ERROR, "failure"},
    {QV_ERROR_NULL_POINTER, "null pointer"},
    {QV_ERROR_BUFFER_TOO_SMALL, "buffer too small"},
    {QV_ERROR_INVALID_SIGNATURE, "invalid signature"},
    {QV_ERROR_OUT_OF_MEMORY, "out of memory"},
    {QV_ERROR_CANCELLED, "cancelled"},
    {QV_ERROR_INVALID_ARGUMENT, "invalid argument"},
    {QV_ERROR_INVALID_KEY, "invalid key"},
    {QV_ERROR_FILE_SYSTEM, "file system error"},
};

// This thread's last failure: its message, and the errno and path of a file-system one. It
// hangs off a pthread key, not thread_local strings: glibc ends the process when it cannot
// register a thread_local's destructor, while a key's slot that cannot be had is only a
// message that is lost.
struct Message {
  std::string text;
  std::string path;
  // Zero unless the last failure was a C++ Error that carried an errno. setMessage resets it on
  // every failure, so an old value cannot outlive the failure it belongs to.
  int errnum = 0;
  bool lost = false;  // it could not be stored: qv_last_error says why instead
};

// A literal, because it is reported exactly when storage for a message could not be had: returning
// it allocates nothing.
constexpr const char* kLostMessage = "out of memory";

// The process-wide pthread key together with whether its creation worked. When made is false, key
// holds no usable value and must not be passed to the pthread functions.
struct MessageKey {
  bool made;
  pthread_key_t key;
};

const MessageKey& messageKey() noexcept {
  // The static local makes the key once, on first use, even when several threads arrive together.
  // A failed creation is kept too: it is not tried again, and messages stay unavailable for the
  // life of the process.
  static const MessageKey key = [] {
    MessageKey made{};
    // The destructor runs when a thread exits with a non-null slot and frees that thread's
    // Message. Pointers from qv_last_error and qv_last_path into that Message die with it, so they
    // must not be kept past the end of the thread that asked for them.
    made.made =
        pthread_key_create(&made.key, [](void* m) { delete static_cast<Message*>(m); }) == 0;
    return made;
  }();
  return key;
}

// Finds the calling thread's Message, allocating it only when create is true. Writers of a new
// failure pass true; the readers pass false, so asking for the last error never allocates. The
// result is null when there is no pthread key, when nothing has been stored yet, or when the
// allocation failed, and every caller has to handle that.
Message* threadMessage(bool create) noexcept {
  const MessageKey& k = messageKey();
  if (!k.made) return nullptr;
  auto* message = static_cast<Message*>(pthread_getspecific(k.key));
  if (message == nullptr && create) {
    message = new (std::nothrow) Message;
    // Until the slot accepts the pointer nothing else owns the object, so a refusal must delete it
    // here or it would leak: the thread-exit destructor sees only what the slot holds.
    if (message != nullptr && pthread_setspecific(k.key, message) != 0) {
      delete message;
      message = nullptr;
    }
  }
  return message;
}

// For failures whose text could not even be built. Marking the existing slot keeps qv_last_error
// from presenting the previous failure's text as if it described this one.
void markLost() noexcept {
  if (Message* message = threadMessage(false)) message->lost = true;
}

// Stores a new failure for this thread and hands back the code it was given, so callers can write
// it directly in a return statement. The code is returned even when the text cannot be stored:
// losing the message never changes the status.
int setMessage(int code, std::string_view first, std::string_view second = {}) noexcept {
  Message* message = threadMessage(true);
  if (message == nullptr) return code;
  try {
    // The errno and path are reset before the text is assigned, since the assignments can throw.
    // An ordinary failure that follows a file-system one therefore does not show the earlier
    // file's path or errno.
    message->errnum = 0;
    message->path.clear();
    message->text.assign(first);
    message->text.append(second);
    // Cleared only once both parts of the text are in place, so a half-written message stays
    // hidden behind the flag.
    message->lost = false;
  } catch (...) {
    message->lost = true;
  }
  return code;
}

// A failure of the interface itself: "qv_des_load: path is NULL".
int fail(int code, const char* function, std::string_view why) noexcept {
  // The function is noexcept, so a bad_alloc from building the string would end the process if it
  // were not caught here. The caller still gets the right code and only the text is lost.
  try {
    std::string message(function);
    message += ": ";
    message += why;
    return setMessage(code, message);
  } catch (...) {
    markLost();
    return code;
  }
}

// A failure of the C++ API: the code of its kind, its message unchanged, its errno and path.
int fail(const Error& error) noexcept {
  // setMessage has to run first because it clears errnum and path. Filling those in before the
  // call would lose them.
  const int code = setMessage(statusOf(error.kind()), error.message());
  // Passing false is enough, as setMessage has just tried to create the slot. Null here means that
  // attempt failed, and only the code can be reported.
  Message* message = threadMessage(false);
  if (message == nullptr) return code;
  message->errnum = error.errnum();
  try {
    // Copying the path can run out of memory after the text was stored. The failure is then marked
    // lost as a whole, so qv_last_error gives the out-of-memory text, while the code and errno
    // remain those of the original error.
    message->path.assign(error.path().native());
  } catch (...) {
    message->lost = true;
  }
  return code;
}

// A failure of the C++ API told as the interface's own: "qv_des_encrypt: clear text too long".
int failIn(const char* function, const Error& error) noexcept {
  // Only the kind and the message of the error survive: this route goes through setMessage alone,
  // which leaves errno at 0 and the path empty. An error that names a file belongs in fail(error)
  // instead.
  return fail(statusOf(error.kind()), function, error.message());
}

// Called before guard is entered, so it has to catch its own allocation failure while joining the
// strings. The argument is named as in the C prototype, which lets the caller see which pointer
// was null.
int nullArgument(const char* function, const char* argument) noexcept {
  try {
    return fail(QV_ERROR_NULL_POINTER, function, std::string(argument) + " is NULL");
  } catch (...) {
    markLost();
    return QV_ERROR_NULL_POINTER;
  }
}

// Requires a non-null outLen. The needed size is written before the message is built, so the
// caller can allocate and call again even when the message is lost.
int tooSmall(const char* function, std::size_t* outLen, std::size_t needed) noexcept {
  *outLen = needed;
  try {
    return fail(QV_ERROR_BUFFER_TOO_SMALL, function,
                "output buffer too small (" + std::to_string(needed) + " bytes needed)");
  } catch (...) {
    markLost();
    return QV_ERROR_BUFFER_TOO_SMALL;
  }
}

// Runs `body`, turning whatever it throws into a status code and message.
template <class Body>
int guard(const char* function, Body&& body) noexcept {
  // Exceptions must not unwind into C callers, so the bodies of the C functions run through here.
  // The order of the handlers matters: bad_alloc derives from std::exception and would otherwise
  // be reported as QV_ERROR. The last handler covers thrown types that are not std::exception at
  // all.
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return fail(QV_ERROR_OUT_OF_MEMORY, function, "out of memory");
  } catch (const std::exception& e) {
    return fail(QV_ERROR, function, e.what());
  } catch (...) {
    return fail(QV_ERROR, function, "unknown failure");
  }
}

// A caller's (pointer, length) as a span; NULL is allowed for an empty input only.
bool bytesGiven(const std::uint8_t* data, std::size_t size) noexcept {
  // So (NULL, 0) is an accepted empty input, (NULL, 5) is refused, and a non-null pointer with
  // length 0 is accepted as well.
  return data != nullptr || size == 0;
}

std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) noexcept {
  // A null pointer gives an empty span whatever the size says, so callers must have let bytesGiven
  // refuse a null pointer with a length first. Otherwise a missing buffer would be processed as
  // empty input.
  return data == nullptr ? std::span<const std::uint8_t>() : std::span(data, size);
}

// Copies `result` to the caller's buffer under the size protocol.
template <class Bytes>
int copyOut(const char* function, const Bytes& result, std::uint8_t* out, std::size_t* outLen) {
  // On entry *outLen is the room in out, on return the size of the result. A 256-byte result with
  // room for 100 copies nothing, sets *outLen to 256 and returns QV_ERROR_BUFFER_TOO_SMALL; room
  // for exactly 256 is enough. A null out is a size query and gets the same answer whatever
  // *outLen held.
  if (out == nullptr || *outLen < result.size()) return tooSmall(function, outLen, result.size());
  std::copy(result.begin(), result.end(), out);
  *outLen = result.size();
  return QV_OK;
}

// Moves a made key into a new handle that the caller then owns. The allocation can throw, so this
// must run inside guard. *out is assigned only after the handle is complete, and callers have set
// it to null beforehand, so a failure leaves null and never a dangling handle.
template <class Handle, class Key>
int handOut(Result<Key> made, Handle** out) {
  if (!made) return fail(made.error());
  *out = new Handle{std::move(*made)};
  return QV_OK;
}

// ---- version 2 ----

using quorvane::rsa::KeyFormat;

// The C++ format of a qv_key_format value.
std::optional<KeyFormat> formatOf(int format) noexcept {
  // The cast works only while the QV_FORMAT_ values from SPKI_DER to PKCS8_PEM are contiguous and
  // in the order of the KeyFormat enumerators, which start at 0. Reordering either side would
  // silently select another format. qv_key_format_from_name applies the same offset in the other
  // direction.
  if (format < QV_FORMAT_SPKI_DER || format > QV_FORMAT_PKCS8_PEM) return std::nullopt;
  return static_cast<KeyFormat>(format - QV_FORMAT_SPKI_DER);
}

// Used before guard is entered, so it catches its own allocation failure and still returns the
// invalid-argument code.
int unknownFormat(const char* function, int format) noexcept {
  try {
    return fail(QV_ERROR_INVALID_ARGUMENT, function,
                "unknown key format " + std::to_string(format));
  } catch (...) {
    markLost();
    return QV_ERROR_INVALID_ARGUMENT;
  }
}

// The text counterpart of bytes: the length decides where the text ends, so no terminating NUL is
// needed. Callers refuse a null pointer with a non-zero length before they get here.
std::string_view chars(const char* data, std::size_t size) noexcept {
  return data == nullptr ? std::string_view() : std::string_view(data, size);
}

// The pointer alone decides whether there is a passphrase. Null means none, whatever the size,
// while a non-null pointer with size 0 is a passphrase that is present and empty. The callee can
// tell these apart, so they must not be merged.
std::optional<std::span<const std::uint8_t>> passphraseOf(const std::uint8_t* data,
                                                          std::size_t size) noexcept {
  if (data == nullptr) return std::nullopt;
  return std::span(data, size);
}

// Translates the C flags into export options. Without QV_EXPORT_PBKDF2 the key derivation is
// scrypt. The two flags are read independently, and a combination that makes no sense is left for
// the export to judge. The passphrase is only viewed, not copied, so the caller's buffer must stay
// alive until the export returns.
quorvane::rsa::PrivateExport exportOf(const std::uint8_t* passphrase, std::size_t size,
                                      unsigned flags) noexcept {
  return {.passphrase = passphraseOf(passphrase, size),
          .kdf = (flags & QV_EXPORT_PBKDF2) != 0 ? quorvane::rsa::PassphraseKdf::Pbkdf2Sha256
                                                 : quorvane::rsa::PassphraseKdf::Scrypt,
          .unencrypted = (flags & QV_EXPORT_UNENCRYPTED) != 0};
}

int status(const Result<void>& result) noexcept {
  return result ? QV_OK : fail(result.error());
}

// A mismatch is ErrorKind::InvalidSignature, which has its own code.
int verifyStatus(const Result<void>& verified) noexcept {
  return status(verified);
}

std::size_t modulusBytes(const quorvane::rsa::RSAPubKey& pub) {
  // Rounds the bit length up to whole bytes: 2048 bits give (2048 + 7) / 8 = 256, and 1025 bits
  // give 129. Without the 7, a modulus that does not fill its top byte would be counted one byte
  // short.
  return (static_cast<std::size_t>(pub.N().BitLength()) + 7) / 8;
}

Result<quorvane::rsa::BigInt> number(const std::uint8_t* data, std::size_t size) {
  // Reads an unsigned big-endian number. The caller has already checked the pointer with
  // bytesGiven, and a refused value comes back as an error in the Result.
  return quorvane::rsa::detail::FromBigEndian(bytes(data, size));
}

}  // namespace

extern "C" {

// The version built into the library itself, which can differ from the header a caller was
// compiled with when the library is loaded dynamically.
int qv_api_version(void) {
  return QV_API_VERSION;
}

int qv_supports_api(int version) {
  // Every version so far only added to the one before.
  return version >= 1 && version <= QV_API_VERSION ? 1 : 0;
}

// Takes any int and never returns null. The text depends on the code alone, not on this thread's
// last failure, so it is available even when the detailed message was lost.
const char* qv_status_text(int status) {
  for (const auto& row : kStatusTexts) {
    if (row.code == status) return row.text;
  }
  return "unknown status";
}

// Zero covers three cases alike: no failure so far, a failure without an errno, and a thread whose
// slot could not be had.
int qv_last_errno(void) {
  const Message* message = threadMessage(false);
  return message != nullptr ? message->errnum : 0;
}

// The pointer refers to this thread's Message, so the next failing call on the thread can change
// or free the characters behind it. Copy the text if it has to last.
const char* qv_last_path(void) {
  const Message* message = threadMessage(false);
  return message != nullptr ? message->path.c_str() : "";
}

const char* qv_version(void) {
  return QUORVANE_VERSION_STRING;
}

const char* qv_last_error(void) {
  const Message* message = threadMessage(false);
  // With no slot there are two cases. If the pthread key exists, nothing has been stored for this
  // thread and the text is empty; if the key could not be made, no message can ever be stored and
  // the fixed text says why.
  if (message == nullptr) return messageKey().made ? "" : kLostMessage;
  return message->lost ? kLostMessage : message->text.c_str();
}

int qv_des_generate(qv_des_key** key) {
  constexpr const char* kFunction = "qv_des_generate";
  if (key == nullptr) return nullArgument(kFunction, "key");
  *key = nullptr;
  return guard(kFunction, [&]() -> int { return handOut(quorvane::des::GenDESKey(), key); });
}

int qv_des_load(const char* path, qv_des_key** key) {
  constexpr const char* kFunction = "qv_des_load";
  // The out pointer is checked and cleared before path is looked at, so a call that fails on a
  // null path also leaves *key null. A caller may then pass *key to qv_des_free without testing
  // the status. The other functions that hand out a handle keep this order.
  if (key == nullptr) return nullArgument(kFunction, "key");
  *key = nullptr;
  if (path == nullptr) return nullArgument(kFunction, "path");
  return guard(kFunction, [&]() -> int { return handOut(quorvane::des::LoadDESKey(path), key); });
}

int qv_des_write(const qv_des_key* key, const char* path) {
  constexpr const char* kFunction = "qv_des_write";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (path == nullptr) return nullArgument(kFunction, "path");
  return guard(kFunction, [&]() -> int {
    auto written = key->key.WriteTo(path);
    return written ? QV_OK : fail(written.error());
  });
}

int qv_des_encrypt(const qv_des_key* key, const uint8_t* clear, size_t clear_len, uint8_t* out,
                   size_t* out_len) {
  constexpr const char* kFunction = "qv_des_encrypt";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (!bytesGiven(clear, clear_len)) return nullArgument(kFunction, "clear");
  if (out_len == nullptr) return nullArgument(kFunction, "out_len");
  return guard(kFunction, [&]() -> int {
    // A size query is answered without encrypting, once the call could succeed.
    if (auto usable = key->key.Usable(); !usable) return fail(usable.error());
    const auto needed = quorvane::des::CipherTextSize(clear_len);
    if (!needed) return failIn(kFunction, needed.error());
    // An early form of the test in copyOut, on the computed size. copyOut repeats it with the real
    // length, so the buffer is protected even if the two should ever differ.
    if (out == nullptr || *out_len < *needed) return tooSmall(kFunction, out_len, *needed);
    auto ciphered = key->key.Crypt(bytes(clear, clear_len));
    if (!ciphered) return fail(ciphered.error());
    return copyOut(kFunction, *ciphered, out, out_len);
  });
}

int qv_des_decrypt(const qv_des_key* key, const uint8_t* ciphered, size_t ciphered_len,
                   uint8_t* out, size_t* out_len) {
  constexpr const char* kFunction = "qv_des_decrypt";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (!bytesGiven(ciphered, ciphered_len)) return nullArgument(kFunction, "ciphered");
  if (out_len == nullptr) return nullArgument(kFunction, "out_len");
  return guard(kFunction, [&]() -> int {
    // Only a cipher text that can decrypt answers a size query: any other gets its error. An IV
    // alone has room for no clear text, so no buffer is wanted: it decrypts to its own error.
    const auto bound = key->key.ClearTextBound(ciphered_len);
    if (!bound) return fail(bound.error());
    // The bound is an upper limit, because the exact length is known only after decryption has
    // removed the padding. A buffer that would hold the clear text but is shorter than the bound
    // is therefore refused. On success copyOut sets *out_len to the true length, which can be less
    // than the size query announced.
    if (*bound > 0 && (out == nullptr || *out_len < *bound)) {
      return tooSmall(kFunction, out_len, *bound);
    }
    auto clear = key->key.Decrypt(bytes(ciphered, ciphered_len));  // wiped when freed
    if (!clear) return fail(clear.error());
    return copyOut(kFunction, *clear, out, out_len);
  });
}

// Lets a caller size its buffer without having a key. On failure *ciphered_len is left as it was.
int qv_des_ciphertext_len(size_t clear_len, size_t* ciphered_len) {
  constexpr const char* kFunction = "qv_des_ciphertext_len";
  if (ciphered_len == nullptr) return nullArgument(kFunction, "ciphered_len");
  const auto size = quorvane::des::CipherTextSize(clear_len);
  if (!size) return failIn(kFunction, size.error());
  *ciphered_len = *size;
  return QV_OK;
}

// The answer is in *equal, 1 or 0. The status only tells whether the comparison took place, so two
// different keys still return QV_OK.
int qv_des_equal(const qv_des_key* a, const qv_des_key* b, int* equal) {
  constexpr const char* kFunction = "qv_des_equal";
  if (a == nullptr) return nullArgument(kFunction, "a");
  if (b == nullptr) return nullArgument(kFunction, "b");
  if (equal == nullptr) return nullArgument(kFunction, "equal");
  *equal = a->key == b->key ? 1 : 0;
  return QV_OK;
}

// A null key is accepted, since deleting a null pointer does nothing. A handle must not be used or
// freed again afterwards.
void qv_des_free(qv_des_key* key) {
  delete key;  // the key's bytes wipe themselves
}

int qv_rsa_generate(int64_t bits, qv_rsa_key** key) {
  constexpr const char* kFunction = "qv_rsa_generate";
  if (key == nullptr) return nullArgument(kFunction, "key");
  *key = nullptr;
  return guard(kFunction, [&]() -> int { return handOut(quorvane::rsa::GenRSAKeys(bits), key); });
}

int qv_rsa_generate_with(int64_t bits, const qv_rsa_generate_options* options, qv_rsa_key** key) {
  constexpr const char* kFunction = "qv_rsa_generate_with";
  if (key == nullptr) return nullArgument(kFunction, "key");
  *key = nullptr;
  return guard(kFunction, [&]() -> int {
    quorvane::rsa::GenerationOptions made;
    // Null options leave the GenerationOptions at their defaults, which is what qv_rsa_generate
    // uses as well.
    if (options != nullptr) {
      // A newer caller's larger struct is taken when the fields this library does not know are
      // zero, their defaults.
      constexpr std::size_t kKnown = sizeof(qv_rsa_generate_options);
      // The struct is viewed as raw bytes to inspect the tail this library has no fields for. The
      // caller's size is taken at its word, so it must not exceed the memory that is really there.
      const auto* bytes = reinterpret_cast<const unsigned char*>(options);
      // The length is compared first because the scan starts at kKnown: with a smaller size the
      // range would run backwards. If kKnown were 32, a size of 24 would be refused at once, and a
      // size of 40 would have bytes 32 to 39 examined and be accepted only if they are all zero.
      if (options->size < kKnown ||
          std::any_of(
              bytes + kKnown, bytes + options->size, [](unsigned char b) { return b != 0; })) {
        return fail(QV_ERROR_INVALID_ARGUMENT, kFunction, "options of an unknown size");
      }
      // Zero, which a zero-filled struct contains, asks for one thread.
      made.threads = options->threads == 0 ? 1 : options->threads;
      if (options->progress != nullptr) {
        // The C callback and its user pointer are copied into the lambda, so the options struct is
        // not needed by it. What user points to must stay valid until this call returns. Only
        // QV_PROGRESS_STOP ends the search; any other return value lets it go on.
        made.progress = [progress = options->progress,
                         user = options->user](const quorvane::rsa::GenerationProgress& now) {
          return progress(user, now.candidates, now.primes) != QV_PROGRESS_STOP;
        };
      }
    }
    return handOut(quorvane::rsa::GenRSAKeys(bits, made), key);
  });
}

int qv_rsa_load(const char* public_path, const char* private_path, qv_rsa_key** key) {
  constexpr const char* kFunction = "qv_rsa_load";
  if (key == nullptr) return nullArgument(kFunction, "key");
  *key = nullptr;
  if (public_path == nullptr) return nullArgument(kFunction, "public_path");
  if (private_path == nullptr) return nullArgument(kFunction, "private_path");
  return guard(kFunction, [&]() -> int {
    return handOut(quorvane::rsa::LoadRSAKeys(public_path, private_path), key);
  });
}

int qv_rsa_write(const qv_rsa_key* key, const char* public_path, const char* private_path) {
  constexpr const char* kFunction = "qv_rsa_write";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (public_path == nullptr) return nullArgument(kFunction, "public_path");
  if (private_path == nullptr) return nullArgument(kFunction, "private_path");
  return guard(kFunction, [&]() -> int {
    auto written = key->key.WriteTo(public_path, private_path);
    return written ? QV_OK : fail(written.error());
  });
}

int qv_rsa_sign(const qv_rsa_key* key, const uint8_t* message, size_t message_len,
                uint8_t* signature, size_t* signature_len) {
  constexpr const char* kFunction = "qv_rsa_sign";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (!bytesGiven(message, message_len)) return nullArgument(kFunction, "message");
  if (signature_len == nullptr) return nullArgument(kFunction, "signature_len");
  return guard(kFunction, [&]() -> int {
    // A key that cannot sign gets Sign's own error, size query or not.
    const auto k = key->key.SignatureSize();
    if (!k) return fail(k.error());
    // Asking for the size costs no private-key operation, because the length depends only on the
    // key. The test also comes before signing for a buffer that is too short, so no signature is
    // made just to be thrown away.
    if (signature == nullptr || *signature_len < *k) return tooSmall(kFunction, signature_len, *k);
    auto made = key->key.Sign(bytes(message, message_len));
    if (!made) return fail(made.error());
    return copyOut(kFunction, *made, signature, signature_len);
  });
}

int qv_rsa_signature_len(const qv_rsa_key* key, size_t* signature_len) {
  constexpr const char* kFunction = "qv_rsa_signature_len";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (signature_len == nullptr) return nullArgument(kFunction, "signature_len");
  return guard(kFunction, [&]() -> int {
    const auto k = key->key.SignatureSize();
    if (!k) return fail(k.error());
    *signature_len = *k;
    return QV_OK;
  });
}

// As in qv_des_equal, the answer is in *equal and unequal keys return QV_OK. If the comparison
// throws, guard returns an error and *equal is not written, so read it only after QV_OK.
int qv_rsa_equal(const qv_rsa_key* a, const qv_rsa_key* b, int* equal) {
  constexpr const char* kFunction = "qv_rsa_equal";
  if (a == nullptr) return nullArgument(kFunction, "a");
  if (b == nullptr) return nullArgument(kFunction, "b");
  if (equal == nullptr) return nullArgument(kFunction, "equal");
  return guard(kFunction, [&]() -> int {
    *equal = a->key == b->key ? 1 : 0;
    return QV_OK;
  });
}

int qv_rsa_validate(const qv_rsa_key* key) {
  constexpr const char* kFunction = "qv_rsa_validate";
  if (key == nullptr) return nullArgument(kFunction, "key");
  return guard(kFunction, [&]() -> int {
    auto valid = key->key.Validate();
    return valid ? QV_OK : fail(valid.error());
  });
}

// pub is checked and cleared before key, so a null key also leaves *pub null. The new handle is
// the caller's to free and may be released before or after the private key's handle.
int qv_rsa_public_key(const qv_rsa_key* key, qv_rsa_pubkey** pub) {
  constexpr const char* kFunction = "qv_rsa_public_key";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  *pub = nullptr;
  if (key == nullptr) return nullArgument(kFunction, "key");
  return guard(kFunction, [&]() -> int {
    *pub = new qv_rsa_pubkey{key->key.PublicKey()};
    return QV_OK;
  });
}

void qv_rsa_free(qv_rsa_key* key) {
  delete key;  // the last copy of a key wipes its numbers
}

int qv_rsa_pubkey_load(const char* path, qv_rsa_pubkey** pub) {
  constexpr const char* kFunction = "qv_rsa_pubkey_load";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  *pub = nullptr;
  if (path == nullptr) return nullArgument(kFunction, "path");
  return guard(kFunction,
               [&]() -> int { return handOut(quorvane::rsa::LoadRSAPubKey(path), pub); });
}

int qv_rsa_pubkey_write(const qv_rsa_pubkey* pub, const char* path) {
  constexpr const char* kFunction = "qv_rsa_pubkey_write";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (path == nullptr) return nullArgument(kFunction, "path");
  return guard(kFunction, [&]() -> int {
    auto written = pub->key.WriteTo(path);
    return written ? QV_OK : fail(written.error());
  });
}

// The verdict is the status itself: QV_OK is the only value that means the signature holds. An
// empty signature is not a pointer error; it goes on to the verification and is judged there like
// any other bytes.
int qv_rsa_pubkey_verify(const qv_rsa_pubkey* pub, const uint8_t* message, size_t message_len,
                         const uint8_t* signature, size_t signature_len) {
  constexpr const char* kFunction = "qv_rsa_pubkey_verify";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (!bytesGiven(message, message_len)) return nullArgument(kFunction, "message");
  if (!bytesGiven(signature, signature_len)) return nullArgument(kFunction, "signature");
  return guard(kFunction, [&]() -> int {
    auto verified =
        pub->key.VerifySignature(bytes(message, message_len), bytes(signature, signature_len));
    return verified ? QV_OK : fail(verified.error());
  });
}

int qv_rsa_pubkey_equal(const qv_rsa_pubkey* a, const qv_rsa_pubkey* b, int* equal) {
  constexpr const char* kFunction = "qv_rsa_pubkey_equal";
  if (a == nullptr) return nullArgument(kFunction, "a");
  if (b == nullptr) return nullArgument(kFunction, "b");
  if (equal == nullptr) return nullArgument(kFunction, "equal");
  *equal = a->key == b->key ? 1 : 0;
  return QV_OK;
}

int qv_rsa_pubkey_bits(const qv_rsa_pubkey* pub, size_t* bits) {
  constexpr const char* kFunction = "qv_rsa_pubkey_bits";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (bits == nullptr) return nullArgument(kFunction, "bits");
  *bits = static_cast<std::size_t>(pub->key.N().BitLength());
  return QV_OK;
}

int qv_rsa_pubkey_exponent(const qv_rsa_pubkey* pub, int64_t* e) {
  constexpr const char* kFunction = "qv_rsa_pubkey_exponent";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (e == nullptr) return nullArgument(kFunction, "e");
  *e = pub->key.E();
  return QV_OK;
}

int qv_rsa_pubkey_modulus(const qv_rsa_pubkey* pub, char* decimal, size_t* decimal_len) {
  constexpr const char* kFunction = "qv_rsa_pubkey_modulus";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (decimal_len == nullptr) return nullArgument(kFunction, "decimal_len");
  return guard(kFunction, [&]() -> int {
    const auto text = pub->key.N().ToDecimal();
    if (!text) return fail(text.error());
    // The text form counts its terminating NUL, unlike the byte outputs. A modulus of 3233 has 4
    // digits, so 5 is the size asked for and also the value of *decimal_len on success.
    const std::size_t needed = text->size() + 1;
    if (decimal == nullptr || *decimal_len < needed) {
      return tooSmall(kFunction, decimal_len, needed);
    }
    // The digits and the terminator are written separately, so this does not rely on the source
    // text having a NUL after its last digit.
    std::memcpy(decimal, text->data(), text->size());
    decimal[text->size()] = '\0';
    *decimal_len = needed;
    return QV_OK;
  });
}

void qv_rsa_pubkey_free(qv_rsa_pubkey* pub) {
  delete pub;
}

const char* qv_key_format_name(int format) {
  const auto known = formatOf(format);
  // The view's length is dropped here, so FormatName has to return text that ends in a NUL and
  // outlives the call. An unknown format gives null and records no message.
  return known ? quorvane::rsa::FormatName(*known).data() : nullptr;
}

int qv_key_format_from_name(const char* name, int* format) {
  constexpr const char* kFunction = "qv_key_format_from_name";
  if (name == nullptr) return nullArgument(kFunction, "name");
  if (format == nullptr) return nullArgument(kFunction, "format");
  return guard(kFunction, [&]() -> int {
    // The enumerator is shifted by QV_FORMAT_SPKI_DER, the reverse of formatOf, so a value from
    // here is accepted by the export and import functions. *format is left alone when the name is
    // not known.
    const auto known = quorvane::rsa::FormatFromName(name);
    if (!known) return fail(known.error());
    *format = static_cast<int>(*known) + QV_FORMAT_SPKI_DER;
    return QV_OK;
  });
}

int qv_rsa_pubkey_export(const qv_rsa_pubkey* pub, int format, uint8_t* out, size_t* out_len) {
  constexpr const char* kFunction = "qv_rsa_pubkey_export";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (out_len == nullptr) return nullArgument(kFunction, "out_len");
  const auto known = formatOf(format);
  if (!known) return unknownFormat(kFunction, format);
  return guard(kFunction, [&]() -> int {
    // The length is not known until the export exists, so a size query does the whole work and
    // discards the bytes. Calling once with a large enough buffer avoids doing it twice.
    auto data = quorvane::rsa::ExportPublicKey(pub->key, *known);
    if (!data) return fail(data.error());
    return copyOut(kFunction, *data, out, out_len);
  });
}

int qv_rsa_export(const qv_rsa_key* key, int format, const uint8_t* passphrase,
                  size_t passphrase_len, unsigned flags, uint8_t* out, size_t* out_len) {
  constexpr const char* kFunction = "qv_rsa_export";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (out_len == nullptr) return nullArgument(kFunction, "out_len");
  const auto known = formatOf(format);
  if (!known) return unknownFormat(kFunction, format);
  return guard(kFunction, [&]() -> int {
    // Here too a size query makes the complete export and returns only its length. Whether an
    // absent passphrase is acceptable is decided by the export from the options that exportOf
    // builds, not in this function.
    auto data = quorvane::rsa::ExportPrivateKey(key->key, *known,
                                                exportOf(passphrase, passphrase_len, flags));
    if (!data) return fail(data.error());  // the export wipes itself
    return copyOut(kFunction, *data, out, out_len);
  });
}

int qv_rsa_pubkey_export_write(const qv_rsa_pubkey* pub, int format, const char* path) {
  constexpr const char* kFunction = "qv_rsa_pubkey_export_write";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (path == nullptr) return nullArgument(kFunction, "path");
  const auto known = formatOf(format);
  if (!known) return unknownFormat(kFunction, format);
  return guard(kFunction, [&]() -> int {
    // The file is written by the C++ side and its Result is turned into a status, with errno and
    // path stored by fail when a file operation is what went wrong.
    return status(quorvane::rsa::WritePublicKeyAs(pub->key, *known, path));
  });
}

int qv_rsa_export_write(const qv_rsa_key* key, int format, const uint8_t* passphrase,
                        size_t passphrase_len, unsigned flags, const char* path) {
  constexpr const char* kFunction = "qv_rsa_export_write";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (path == nullptr) return nullArgument(kFunction, "path");
  const auto known = formatOf(format);
  if (!known) return unknownFormat(kFunction, format);
  return guard(kFunction, [&]() -> int {
    return status(quorvane::rsa::WritePrivateKeyAs(
        key->key, *known, exportOf(passphrase, passphrase_len, flags), path));
  });
}

int qv_rsa_pubkey_import(const uint8_t* data, size_t data_len, int format, qv_rsa_pubkey** pub) {
  constexpr const char* kFunction = "qv_rsa_pubkey_import";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  *pub = nullptr;
  if (!bytesGiven(data, data_len)) return nullArgument(kFunction, "data");
  const auto known = formatOf(format);
  if (!known) return unknownFormat(kFunction, format);
  return guard(kFunction, [&]() -> int {
    return handOut(quorvane::rsa::ImportPublicKey(bytes(data, data_len), *known), pub);
  });
}

int qv_rsa_import(const uint8_t* data, size_t data_len, int format, const uint8_t* passphrase,
                  size_t passphrase_len, qv_rsa_key** key) {
  constexpr const char* kFunction = "qv_rsa_import";
  if (key == nullptr) return nullArgument(kFunction, "key");
  *key = nullptr;
  if (!bytesGiven(data, data_len)) return nullArgument(kFunction, "data");
  const auto known = formatOf(format);
  if (!known) return unknownFormat(kFunction, format);
  return guard(kFunction, [&]() -> int {
    // passphraseOf keeps a missing passphrase apart from an empty one, so pass NULL for input that
    // is not encrypted. The input and passphrase are viewed in place and must stay unchanged
    // during the call.
    return handOut(quorvane::rsa::ImportPrivateKey(bytes(data, data_len), *known,
                                                   passphraseOf(passphrase, passphrase_len)),
                   key);
  });
}

int qv_rsa_pubkey_parse(const char* text, size_t text_len, qv_rsa_pubkey** pub) {
  constexpr const char* kFunction = "qv_rsa_pubkey_parse";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  *pub = nullptr;
  // A null text is allowed with length 0 and is then parsed as an empty text, so the parser's own
  // error is reported instead of a pointer error.
  if (text == nullptr && text_len != 0) return nullArgument(kFunction, "text");
  return guard(kFunction, [&]() -> int {
    return handOut(quorvane::rsa::ParsePublicKeyText(chars(text, text_len)), pub);
  });
}

int qv_rsa_parse(const char* public_text, size_t public_len, const char* private_text,
                 size_t private_len, qv_rsa_key** key) {
  constexpr const char* kFunction = "qv_rsa_parse";
  if (key == nullptr) return nullArgument(kFunction, "key");
  *key = nullptr;
  // Each text is checked by itself so that the message names the one that is missing.
  if (public_text == nullptr && public_len != 0) return nullArgument(kFunction, "public_text");
  if (private_text == nullptr && private_len != 0) return nullArgument(kFunction, "private_text");
  return guard(kFunction, [&]() -> int {
    return handOut(quorvane::rsa::ParseKeyTexts(chars(public_text, public_len),
                                                chars(private_text, private_len)),
                   key);
  });
}

// Although this is text, it is returned as bytes under copyOut's protocol: *out_len is the exact
// length and no NUL is added. A caller that wants a C string has to make room for the terminator
// and write it.
int qv_rsa_pubkey_text(const qv_rsa_pubkey* pub, uint8_t* out, size_t* out_len) {
  constexpr const char* kFunction = "qv_rsa_pubkey_text";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (out_len == nullptr) return nullArgument(kFunction, "out_len");
  return guard(kFunction, [&]() -> int {
    auto text = quorvane::rsa::PublicKeyText(pub->key);
    if (!text) return fail(text.error());
    return copyOut(kFunction, *text, out, out_len);
  });
}

// Writes the private key's text into the caller's buffer without a terminating NUL. From then on
// that copy belongs to the caller, and wiping it is the caller's task: nothing here can reach it
// later.
int qv_rsa_private_text(const qv_rsa_key* key, uint8_t* out, size_t* out_len) {
  constexpr const char* kFunction = "qv_rsa_private_text";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (out_len == nullptr) return nullArgument(kFunction, "out_len");
  return guard(kFunction, [&]() -> int {
    auto text = quorvane::rsa::PrivateKeyText(key->key);
    if (!text) return fail(text.error());
    return copyOut(kFunction, *text, out, out_len);
  });
}

int qv_rsa_pubkey_from_numbers(const uint8_t* n, size_t n_len, int64_t e, qv_rsa_pubkey** pub) {
  constexpr const char* kFunction = "qv_rsa_pubkey_from_numbers";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  *pub = nullptr;
  if (!bytesGiven(n, n_len)) return nullArgument(kFunction, "n");
  return guard(kFunction, [&]() -> int {
    // The modulus is parsed on its own first, so a number that cannot be read is reported before
    // the pair of n and e is considered. It is then moved, not copied, into the key.
    auto modulus = number(n, n_len);
    if (!modulus) return fail(modulus.error());
    return handOut(quorvane::rsa::PublicKeyFromNumbers(std::move(*modulus), e), pub);
  });
}

int qv_rsa_from_numbers(const uint8_t* n, size_t n_len, int64_t e, const uint8_t* d, size_t d_len,
                        const uint8_t* p, size_t p_len, const uint8_t* q, size_t q_len,
                        qv_rsa_key** key) {
  constexpr const char* kFunction = "qv_rsa_from_numbers";
  if (key == nullptr) return nullArgument(kFunction, "key");
  *key = nullptr;
  if (!bytesGiven(n, n_len)) return nullArgument(kFunction, "n");
  if (!bytesGiven(d, d_len)) return nullArgument(kFunction, "d");
  if (!bytesGiven(p, p_len)) return nullArgument(kFunction, "p");
  if (!bytesGiven(q, q_len)) return nullArgument(kFunction, "q");
  return guard(kFunction, [&]() -> int {
    auto modulus = number(n, n_len);
    auto exponent = number(d, d_len);
    auto first = number(p, p_len);
    auto second = number(q, q_len);
    // All four numbers are parsed before the check, and the first failure in the order n, d, p, q
    // is the one reported. The list holds pointers because listing the Results themselves would
    // copy them, secret numbers included.
    for (const auto* made : {&modulus, &exponent, &first, &second}) {
      if (!*made) return fail(made->error());
    }
    return handOut(quorvane::rsa::KeyFromNumbers(std::move(*modulus), e, std::move(*exponent),
                                                 std::move(*first), std::move(*second)),
                   key);
  });
}

// Needs the private key file only, and hands out a separate public handle that the caller frees
// with qv_rsa_pubkey_free.
int qv_rsa_recover_public(const char* private_path, qv_rsa_pubkey** pub) {
  constexpr const char* kFunction = "qv_rsa_recover_public";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  *pub = nullptr;
  if (private_path == nullptr) return nullArgument(kFunction, "private_path");
  return guard(kFunction, [&]() -> int {
    return handOut(quorvane::rsa::RecoverPublicKey(private_path), pub);
  });
}

int qv_des_from_bytes(const uint8_t* key_bytes, size_t bytes_len, qv_des_key** key) {
  constexpr const char* kFunction = "qv_des_from_bytes";
  if (key == nullptr) return nullArgument(kFunction, "key");
  *key = nullptr;
  if (!bytesGiven(key_bytes, bytes_len)) return nullArgument(kFunction, "bytes");
  return guard(kFunction, [&]() -> int {
    // The size is tested before the DESKey is built, so a wrong length never becomes a handle.
    // Sixteen bytes, for example, give "invalid Triple-DES key size 16 (want 24 bytes)". The null
    // pointer with length 0 that bytesGiven lets through ends here as well.
    if (bytes_len != quorvane::des::kKeySize) {
      // setMessage is called directly so that the text carries no function name, in the style of
      // errors that come from the C++ API.
      return setMessage(QV_ERROR_INVALID_KEY, "invalid Triple-DES key size " +
                                                  std::to_string(bytes_len) + " (want 24 bytes)");
    }
    *key = new qv_des_key{quorvane::des::DESKey(bytes(key_bytes, bytes_len))};
    return QV_OK;
  });
}

int qv_rsa_pubkey_fingerprint(const qv_rsa_pubkey* pub, int kind, char* out, size_t* out_len) {
  constexpr const char* kFunction = "qv_rsa_pubkey_fingerprint";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (out_len == nullptr) return nullArgument(kFunction, "out_len");
  // An unknown kind is refused here because the choice below has just two branches and would
  // otherwise treat it as the OpenSSH form.
  if (kind != QV_FINGERPRINT_SHA256 && kind != QV_FINGERPRINT_OPENSSH) {
    return fail(QV_ERROR_INVALID_ARGUMENT, kFunction,
                "unknown fingerprint kind " + std::to_string(kind));
  }
  return guard(kFunction, [&]() -> int {
    auto text = kind == QV_FINGERPRINT_SHA256 ? quorvane::rsa::Fingerprint(pub->key)
                                              : quorvane::rsa::OpenSSHFingerprint(pub->key);
    if (!text) return fail(text.error());
    const std::size_t needed = text->size() + 1;
    if (out == nullptr || *out_len < needed) return tooSmall(kFunction, out_len, needed);
    // Copies the terminator together with the text: needed already counts it, and c_str guarantees
    // that it is there.
    std::memcpy(out, text->c_str(), needed);
    *out_len = needed;
    return QV_OK;
  });
}

int qv_rsa_sign_digest(const qv_rsa_key* key, const uint8_t* digest, size_t digest_len,
                       uint8_t* signature, size_t* signature_len) {
  constexpr const char* kFunction = "qv_rsa_sign_digest";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (!bytesGiven(digest, digest_len)) return nullArgument(kFunction, "digest");
  if (signature_len == nullptr) return nullArgument(kFunction, "signature_len");
  return guard(kFunction, [&]() -> int {
    const std::size_t k = modulusBytes(key->key.PublicKey());
    // Answers a size query without signing, but only when the digest has the right length and the
    // modulus has at least 75 bytes. Any other input goes on to SignDigest, so the caller learns
    // of that error instead of being told to bring a larger buffer. A 2048-bit key gives k = 256,
    // so a buffer of 255 bytes is turned away here.
    if (digest_len == quorvane::rsa::kDigestSize && k >= 75 &&
        (signature == nullptr || *signature_len < k)) {
      return tooSmall(kFunction, signature_len, k);
    }
    auto made = key->key.SignDigest(bytes(digest, digest_len));
    if (!made) return fail(made.error());
    return copyOut(kFunction, *made, signature, signature_len);
  });
}

int qv_rsa_pubkey_verify_digest(const qv_rsa_pubkey* pub, const uint8_t* digest, size_t digest_len,
                                const uint8_t* signature, size_t signature_len) {
  constexpr const char* kFunction = "qv_rsa_pubkey_verify_digest";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (!bytesGiven(digest, digest_len)) return nullArgument(kFunction, "digest");
  if (!bytesGiven(signature, signature_len)) return nullArgument(kFunction, "signature");
  return guard(kFunction, [&]() -> int {
    return verifyStatus(
        pub->key.VerifyDigest(bytes(digest, digest_len), bytes(signature, signature_len)));
  });
}

int qv_rsa_sign_fd(const qv_rsa_key* key, int fd, uint8_t* signature, size_t* signature_len) {
  constexpr const char* kFunction = "qv_rsa_sign_fd";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (signature_len == nullptr) return nullArgument(kFunction, "signature_len");
  return guard(kFunction, [&]() -> int {
    // Checked before the stream is read: what is read cannot be read again.
    const std::size_t k = modulusBytes(key->key.PublicKey());
    // With a smaller modulus the size is not answered and SignStream decides, so its error is what
    // the caller sees.
    if (k >= 75 && (signature == nullptr || *signature_len < k)) {
      return tooSmall(kFunction, signature_len, k);
    }
    // The descriptor stays the caller's: it is not closed here. The second argument labels the
    // stream, for example "descriptor 5", since a bare descriptor has no path to name.
    auto made = key->key.SignStream(fd, "descriptor " + std::to_string(fd));
    if (!made) return fail(made.error());
    return copyOut(kFunction, *made, signature, signature_len);
  });
}

int qv_rsa_pubkey_verify_fd(const qv_rsa_pubkey* pub, int fd, const uint8_t* signature,
                            size_t signature_len) {
  constexpr const char* kFunction = "qv_rsa_pubkey_verify_fd";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (!bytesGiven(signature, signature_len)) return nullArgument(kFunction, "signature");
  return guard(kFunction, [&]() -> int {
    // The stream is consumed by the check. To verify a second signature over the same data, the
    // caller has to reposition or reopen the descriptor first.
    return verifyStatus(pub->key.VerifyStream(fd, "descriptor " + std::to_string(fd),
                                              bytes(signature, signature_len)));
  });
}

int qv_des_write_mode(const qv_des_key* key, const char* path, unsigned flags) {
  constexpr const char* kFunction = "qv_des_write_mode";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (path == nullptr) return nullArgument(kFunction, "path");
  return guard(kFunction, [&]() -> int {
    // Read and write for the owner only, because the file holds the raw key bytes.
    constexpr mode_t kSecret = 0600;
    // A list with a single file, as WriteFiles takes several. Only the QV_WRITE_EXCLUSIVE bit is
    // looked at, and other bits in flags have no effect. The entry views the key's bytes, so the
    // handle must not be freed by another thread during the write.
    const quorvane::utils::FileWrite files[] = {
        {path, key->key.Bytes(), kSecret, (flags & QV_WRITE_EXCLUSIVE) != 0}};
    return status(quorvane::utils::WriteFiles(files));
  });
}

int qv_rsa_write_mode(const qv_rsa_key* key, const char* public_path, const char* private_path,
                      unsigned flags) {
  constexpr const char* kFunction = "qv_rsa_write_mode";
  if (key == nullptr) return nullArgument(kFunction, "key");
  if (public_path == nullptr) return nullArgument(kFunction, "public_path");
  if (private_path == nullptr) return nullArgument(kFunction, "private_path");
  return guard(kFunction, [&]() -> int {
    // One flag decides the mode for both files: there is no way to ask for an exclusive private
    // file next to a replaced public one.
    return status(quorvane::rsa::WriteKeyFiles(key->key, public_path, private_path,
                                               (flags & QV_WRITE_EXCLUSIVE) != 0
                                                   ? quorvane::rsa::WriteMode::Exclusive
                                                   : quorvane::rsa::WriteMode::Replace));
  });
}

int qv_rsa_pubkey_write_mode(const qv_rsa_pubkey* pub, const char* path, unsigned flags) {
  constexpr const char* kFunction = "qv_rsa_pubkey_write_mode";
  if (pub == nullptr) return nullArgument(kFunction, "pub");
  if (path == nullptr) return nullArgument(kFunction, "path");
  return guard(kFunction, [&]() -> int {
    // Without QV_WRITE_EXCLUSIVE the mode is Replace, so flags of 0 ask for an existing file to be
    // replaced.
    return status(quorvane::rsa::WritePublicKeyFile(pub->key, path,
                                                    (flags & QV_WRITE_EXCLUSIVE) != 0
                                                        ? quorvane::rsa::WriteMode::Exclusive
                                                        : quorvane::rsa::WriteMode::Replace));
  });
}

// Writes the caller's own bytes, such as an export made in memory. Any non-zero secret selects
// mode 0600, owner only, and zero selects 0644, which others can read, so private material must be
// passed with secret set. NULL with length 0 is accepted as empty content.
int qv_file_write(const char* path, const uint8_t* data, size_t data_len, int secret) {
  constexpr const char* kFunction = "qv_file_write";
  if (path == nullptr) return nullArgument(kFunction, "path");
  if (!bytesGiven(data, data_len)) return nullArgument(kFunction, "data");
  return guard(kFunction, [&]() -> int {
    return status(
        quorvane::utils::WriteFile(path, bytes(data, data_len), secret != 0 ? 0600 : 0644));
  });
}

}  // extern "C"
