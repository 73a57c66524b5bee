/* SPDX-License-Identifier: Apache-2.0 */
#ifndef QUORVANE_QUORVANE_H
#define QUORVANE_QUORVANE_H

/**
 * @file
 * The key module from C (C99 or later) and from any language that calls C: Triple-DES keys,
 * their key files and CBC encryption with PKCS#7 padding; RSA key pairs, their decimal key
 * files and PKCS#1 v1.5 signatures over the bare SHA-512 digest. The same implementation as the
 * C++ library, with the same files and messages.
 *
 * Rules that hold for every function:
 * - Each returns a ::qv_status: #QV_OK (0) or a negative code, the kind of the failure
 *   (qv_status_text() names it). A failure also sets this thread's message, qv_last_error(), to
 *   the text the C++ library gives for it, byte for byte ("open keys/a: No such file or
 *   directory"), and for #QV_ERROR_FILE_SYSTEM the system's errno (qv_last_errno()) and the
 *   path (qv_last_path()). No exception, abort or output crosses the interface.
 * - A required handle or pointer that is NULL gives #QV_ERROR_NULL_POINTER and a message that
 *   names the argument ("qv_des_load: path is NULL").
 * - Output buffers belong to the caller. When `out` is NULL or `*out_len` is too small, the
 *   call writes nothing, returns #QV_ERROR_BUFFER_TOO_SMALL and sets `*out_len` to a size that
 *   suffices; on success `*out_len` is the number of bytes written. Inputs that cannot succeed
 *   (a key of the wrong size, a cipher text of a wrong length) get their own error even then.
 * - A function that makes a handle sets `*key` (or `*pub`) to NULL first, and to the new handle
 *   on success only.
 * - Handles never change once made: any function may be called on one handle from many
 *   threads at once. Each `qv_*_free` wipes the key's numbers or bytes and accepts NULL.
 * - Secrets that pass through the interface's own memory are wiped before it is freed.
 *
 * Compatibility: #QV_API_VERSION grows only by additions; no function listed here is removed or
 * changed within a major version, and no code changes its value. A caller compares a status with
 * #QV_OK, or with the codes it handles; any other negative code is a failure too (version 2 gave
 * kinds of failure that version 1 reported as #QV_ERROR codes of their own).
 */

#include <stddef.h>
#include <stdint.h>

/** Marks the interface's functions. Default visibility everywhere but with the static library
 *  (QUORVANE_STATIC, which it and its users define), whose symbols stay hidden so that a shared
 *  object that links the archive does not export them again. */
#if defined(__GNUC__) && !defined(QUORVANE_STATIC)
#define QV_EXPORT __attribute__((visibility("default")))
#else
#define QV_EXPORT
#endif

/** The version of this interface: 3. It grows when functions are added. */
#define QV_API_VERSION 3

#ifdef __cplusplus
extern "C" {
#endif

/** What a call returns: #QV_OK or one of the negative failure codes. The values never change. */
enum qv_status {
  QV_OK = 0,                       /**< success */
  QV_ERROR = -1,                   /**< any failure without a code of its own (internal) */
  QV_ERROR_NULL_POINTER = -2,      /**< a required handle or pointer was NULL */
  QV_ERROR_BUFFER_TOO_SMALL = -3,  /**< the output buffer was NULL or too small */
  QV_ERROR_INVALID_SIGNATURE = -4, /**< the signature does not verify */
  QV_ERROR_OUT_OF_MEMORY = -5,     /**< memory could not be allocated */
  QV_ERROR_CANCELLED = -6,         /**< the caller asked the call to stop (version 2) */
  QV_ERROR_INVALID_ARGUMENT = -7,  /**< an input the call cannot take: a key size to generate, a
                                        cipher text's length or padding (version 2) */
  QV_ERROR_INVALID_KEY = -8,       /**< a file or numbers that are no usable key (version 2) */
  QV_ERROR_FILE_SYSTEM = -9        /**< a file could not be read or written: qv_last_errno() and
                                        qv_last_path() say why and which (version 2) */
};

/** #QV_API_VERSION of the library that is linked, which may be newer than the header. */
QV_EXPORT int qv_api_version(void);

/** 1 when the linked library serves every function of interface version `version` (1 up to its
 *  own #QV_API_VERSION), else 0. Version 2. */
QV_EXPORT int qv_supports_api(int version);

/** The name of a ::qv_status code in words ("file system error"); "unknown status" for any other
 *  number. Static storage. Version 2. */
QV_EXPORT const char* qv_status_text(int status);

/** The library's version text, "0.2.0" for this release; static storage. */
QV_EXPORT const char* qv_version(void);

/**
 * The message of this thread's last failure, one line without a line feed; "" before the
 * first. A successful call leaves it as it was. Never NULL. The text belongs to the calling
 * thread: it stays valid until that thread's next call of the interface (other than
 * qv_last_errno() and qv_last_path(), which leave it as it is) or until the thread ends,
 * whichever comes first. Copy it to keep it, or to hand it to another thread.
 */
QV_EXPORT const char* qv_last_error(void);

/** The system's errno of this thread's last failure when it was #QV_ERROR_FILE_SYSTEM, else 0.
 *  Version 2. */
QV_EXPORT int qv_last_errno(void);

/** The path, as the caller gave it, of this thread's last failure when it was
 *  #QV_ERROR_FILE_SYSTEM, else "". Lives as qv_last_error()'s text does. Version 2. */
QV_EXPORT const char* qv_last_path(void);

/** A Triple-DES key: 24 bytes when the cipher can use it (a loaded file may hold another
 *  length, which the cipher refuses). */
typedef struct qv_des_key qv_des_key;

/** A new key of 24 random bytes (getrandom(2)), neither of whose ends is white space. */
QV_EXPORT int qv_des_generate(qv_des_key** key);

/** The key in the file at `path` (at most 1 MiB), Unicode white space removed from both
 *  ends; nothing else is checked. */
QV_EXPORT int qv_des_load(const char* path, qv_des_key** key);

/** Writes the raw key bytes to `path`: a new file gets mode 0600 (less the umask), an existing
 *  one is replaced whole and keeps its mode. */
QV_EXPORT int qv_des_write(const qv_des_key* key, const char* path);

/**
 * Encrypts `clear`: 8 random IV bytes, then the CBC cipher text of the PKCS#7-padded clear
 * text, qv_des_ciphertext_len() bytes in all (exactly what a size query returns). `clear` may be
 * NULL when `clear_len` is 0. Errors: #QV_ERROR_INVALID_KEY for the key size ("invalid
 * Triple-DES key size 23 (want 24 bytes)"), #QV_ERROR_OUT_OF_MEMORY for a `clear_len` whose
 * cipher text no buffer can hold ("qv_des_encrypt: clear text too long"), the random source's
 * failure.
 */
QV_EXPORT int qv_des_encrypt(const qv_des_key* key, const uint8_t* clear, size_t clear_len,
                             uint8_t* out, size_t* out_len);

/**
 * Decrypts what qv_des_encrypt made. The buffer must hold `ciphered_len - 8` bytes, what a size
 * query gives: an upper bound, since the padding is removed after decrypting. A wrong key or
 * altered cipher text is not detected: it gives other bytes. Errors, in this order: the key size
 * (#QV_ERROR_INVALID_KEY), "ciphered content is too short", "ciphered content is not a multiple
 * of the block size", a padding count larger than the text (#QV_ERROR_INVALID_ARGUMENT). The
 * interface's own copy of the clear text is wiped.
 */
QV_EXPORT int qv_des_decrypt(const qv_des_key* key, const uint8_t* ciphered, size_t ciphered_len,
                             uint8_t* out, size_t* out_len);

/** The length of qv_des_encrypt()'s output for `clear_len` bytes into `*ciphered_len`, 16 +
 *  clear_len - clear_len % 8. Errors: #QV_ERROR_OUT_OF_MEMORY when no buffer could hold it
 *  ("qv_des_ciphertext_len: clear text too long"). Version 2. */
QV_EXPORT int qv_des_ciphertext_len(size_t clear_len, size_t* ciphered_len);

/** `*equal` is 1 when the two keys hold the same bytes, else 0; compared in time that depends
 *  on the keys' lengths only. Version 2. */
QV_EXPORT int qv_des_equal(const qv_des_key* a, const qv_des_key* b, int* equal);

/** Wipes and frees the key; NULL is accepted. */
QV_EXPORT void qv_des_free(qv_des_key* key);

/** An RSA private key with its public part: the signing key. */
typedef struct qv_rsa_key qv_rsa_key;

/** An RSA public key: the verifying key. */
typedef struct qv_rsa_pubkey qv_rsa_pubkey;

/** A new two-prime key with E = 65537 and a modulus of exactly `bits` bits, from 512 to
 *  16384; any other size is refused at once (#QV_ERROR_INVALID_ARGUMENT). Every new key is
 *  checked before it is returned. */
QV_EXPORT int qv_rsa_generate(int64_t bits, qv_rsa_key** key);

/** What a ::qv_rsa_progress callback returns. */
enum qv_progress {
  QV_PROGRESS_CONTINUE = 0, /**< go on */
  QV_PROGRESS_STOP = 1      /**< stop: the generation returns #QV_ERROR_CANCELLED */
};

/**
 * Told how far a key generation has come: prime candidates tried and probable primes found so
 * far, over all its threads. Called one call at a time, from the generating threads (the
 * calling one among them): when a thread finds a prime, and otherwise at most every few
 * milliseconds a thread. Returns a ::qv_progress value; it must not call back into the key
 * generation.
 */
typedef int (*qv_rsa_progress)(void* user, uint64_t candidates, uint64_t primes);

/**
 * Options of qv_rsa_generate_with(). Set `size` to `sizeof(qv_rsa_generate_options)` and every
 * field you do not use to zero (`qv_rsa_generate_options options = {sizeof options};`): later
 * versions add fields at the end, and a zero field keeps its default.
 */
typedef struct qv_rsa_generate_options {
  size_t size;              /**< sizeof(qv_rsa_generate_options), as the caller knows it */
  unsigned threads;         /**< threads searching for primes, 1 to 256; 0 means 1 */
  qv_rsa_progress progress; /**< NULL: no callback */
  void* user;               /**< passed to `progress` as it is */
} qv_rsa_generate_options;

/**
 * qv_rsa_generate() with options; NULL options are the defaults, which qv_rsa_generate() uses.
 * With several threads one key comes sooner, with the same distribution as from one thread:
 * every thread has ended when the call returns, and a thread that cannot be started leaves the
 * work to the others. Use threads for the latency of one large key; a program that makes many
 * keys at once makes more of them per second with one thread each. A callback that returns
 * #QV_PROGRESS_STOP makes the call return #QV_ERROR_CANCELLED ("RSA key generation:
 * cancelled") soon after, and no key. #QV_ERROR_INVALID_ARGUMENT for a `size` below that of
 * the first version of the options, or non-zero bytes past the fields this library knows
 * ("qv_rsa_generate_with: options of an unknown size"), a thread count out of range, a key size
 * out of range. Version 2.
 */
QV_EXPORT int qv_rsa_generate_with(int64_t bits, const qv_rsa_generate_options* options,
                                   qv_rsa_key** key);

/**
 * The pair in `public_path` (N, then E) and `private_path` (D, then the primes), decimal lines.
 * The public file is read first: its errors come before the private file is opened. The two
 * files are not checked against each other: qv_rsa_validate() does that. Errors:
 * #QV_ERROR_FILE_SYSTEM for a file that cannot be read, #QV_ERROR_INVALID_KEY for one that holds
 * no key ("load PATH: line 2: ...").
 */
QV_EXPORT int qv_rsa_load(const char* public_path, const char* private_path, qv_rsa_key** key);

/**
 * Writes the private file (mode 0600) and the public file (0644); both are written and synced
 * before either replaces its path. When the private file fails nothing else is written; when
 * the public one fails the private one is put in place.
 */
QV_EXPORT int qv_rsa_write(const qv_rsa_key* key, const char* public_path,
                           const char* private_path);

/**
 * The signature of `message`: PKCS#1 v1.5 over its bare SHA-512 digest, as long as the modulus
 * (128 bytes for a 1024-bit key, exactly what a size query and qv_rsa_signature_len() return).
 * The same key and message always give the same signature. `message` may be NULL when
 * `message_len` is 0. Errors: qv_rsa_signature_len()'s, size query or not.
 */
QV_EXPORT int qv_rsa_sign(const qv_rsa_key* key, const uint8_t* message, size_t message_len,
                          uint8_t* signature, size_t* signature_len);

/** The length of every signature of `key` into `*signature_len`: the modulus's length in bytes.
 *  Errors, qv_rsa_sign()'s own: #QV_ERROR_INVALID_KEY for a modulus of fewer than 75 bytes,
 *  which has no room for the digest and its padding ("RSA signing: message too long for RSA key
 *  size (74 bytes; at least 75 needed)"), or for numbers that make no key. Version 2. */
QV_EXPORT int qv_rsa_signature_len(const qv_rsa_key* key, size_t* signature_len);

/** `*equal` is 1 when the two keys have the same N, E, D and primes, else 0; the private numbers
 *  are compared in time that depends on their lengths only. Version 2. */
QV_EXPORT int qv_rsa_equal(const qv_rsa_key* a, const qv_rsa_key* b, int* equal);

/** #QV_OK when the two halves are one key; otherwise #QV_ERROR_INVALID_KEY and why ("RSA key
 *  check: ..."). */
QV_EXPORT int qv_rsa_validate(const qv_rsa_key* key);

/** A new handle on the public half of `key`, to be freed on its own; it shares the numbers. */
QV_EXPORT int qv_rsa_public_key(const qv_rsa_key* key, qv_rsa_pubkey** pub);

/** Wipes and frees the key; NULL is accepted. */
QV_EXPORT void qv_rsa_free(qv_rsa_key* key);

/** N and E from the first two lines of the file at `path` (at most 1 MiB). */
QV_EXPORT int qv_rsa_pubkey_load(const char* path, qv_rsa_pubkey** pub);

/** Writes N and E as two decimal lines: a new file gets mode 0644 (less the umask), an existing
 *  one is replaced whole and keeps its mode. */
QV_EXPORT int qv_rsa_pubkey_write(const qv_rsa_pubkey* pub, const char* path);

/**
 * #QV_OK when `signature` is the signature of `message` under `pub`;
 * #QV_ERROR_INVALID_SIGNATURE, with the verifier's message, when it is not;
 * #QV_ERROR_INVALID_KEY when the numbers make no usable key ("invalid RSA public key: ...");
 * #QV_ERROR_OUT_OF_MEMORY when memory ran out, never a verdict on the signature. `message` and
 * `signature` may be NULL when their length is 0.
 */
QV_EXPORT int qv_rsa_pubkey_verify(const qv_rsa_pubkey* pub, const uint8_t* message,
                                   size_t message_len, const uint8_t* signature,
                                   size_t signature_len);

/** The bit length of N into `*bits`. */
QV_EXPORT int qv_rsa_pubkey_bits(const qv_rsa_pubkey* pub, size_t* bits);

/** E into `*e`. */
QV_EXPORT int qv_rsa_pubkey_exponent(const qv_rsa_pubkey* pub, int64_t* e);

/** N as NUL-terminated decimal text into `decimal`; `*decimal_len` counts the NUL, both in a
 *  size query and on success. */
QV_EXPORT int qv_rsa_pubkey_modulus(const qv_rsa_pubkey* pub, char* decimal, size_t* decimal_len);

/** `*equal` is 1 when the two keys have the same N and E, else 0. Version 2. */
QV_EXPORT int qv_rsa_pubkey_equal(const qv_rsa_pubkey* a, const qv_rsa_pubkey* b, int* equal);

/** Frees the key; NULL is accepted. */
QV_EXPORT void qv_rsa_pubkey_free(qv_rsa_pubkey* pub);

/* ---- Version 3: keys in other formats, in memory and from numbers; fingerprints; digest and
 * stream signatures. ---- */

/** A key format; qv_key_format_name() gives the name that the Python package and
 *  `python3 -m quorvane` use for it. */
enum qv_key_format {
  QV_FORMAT_SPKI_DER = 1,  /**< "spki-der": SubjectPublicKeyInfo (public) */
  QV_FORMAT_SPKI_PEM = 2,  /**< "spki-pem": `BEGIN PUBLIC KEY` (public) */
  QV_FORMAT_PKCS1_DER = 3, /**< "pkcs1-der": RSAPublicKey or RSAPrivateKey */
  QV_FORMAT_PKCS1_PEM = 4, /**< "pkcs1-pem": `BEGIN RSA PUBLIC KEY` or `BEGIN RSA PRIVATE KEY` */
  QV_FORMAT_OPENSSH = 5,   /**< "openssh": an `ssh-rsa AAAA...` line (public) */
  QV_FORMAT_JWK = 6,       /**< "jwk": a JSON Web Key, public or private */
  QV_FORMAT_PKCS8_DER = 7, /**< "pkcs8-der": PrivateKeyInfo, clear or encrypted (private) */
  QV_FORMAT_PKCS8_PEM = 8  /**< "pkcs8-pem": `BEGIN PRIVATE KEY` or `BEGIN ENCRYPTED PRIVATE KEY` */
};

/** The format's name ("spki-pem"), static storage; NULL for a value that names none. */
QV_EXPORT const char* qv_key_format_name(int format);

/** The format of that name into `*format`; an unknown name is #QV_ERROR ("unknown key format
 *  `NAME'"). */
QV_EXPORT int qv_key_format_from_name(const char* name, int* format);

/** qv_rsa_export() flag: let the private key leave without a passphrase. */
#define QV_EXPORT_UNENCRYPTED 1u
/** qv_rsa_export() flag: derive the key of an encrypted PKCS#8 with PBKDF2-HMAC-SHA-256
 *  (600000 rounds) instead of scrypt (N = 2^14, r = 8, p = 1), for readers without scrypt. */
#define QV_EXPORT_PBKDF2 2u

/** The public key in a public format (every one but PKCS#8): DER bytes, or PEM, OpenSSH or
 *  JWK text ending with a line feed, without a NUL. */
QV_EXPORT int qv_rsa_pubkey_export(const qv_rsa_pubkey* pub, int format, uint8_t* out,
                                   size_t* out_len);

/**
 * The private key in a private format (PKCS#8, PKCS#1, JWK). With `passphrase` (not NULL, not
 * empty) only PKCS#8, encrypted with PBES2 and AES-256-CBC; without one only when `flags` holds
 * #QV_EXPORT_UNENCRYPTED. The key is checked as qv_rsa_validate() checks it first. The
 * interface's copies of the key and the passphrase are wiped. A size query encrypts too: give
 * a buffer of 4 times the modulus length plus 1024 bytes to do it once.
 */
QV_EXPORT int qv_rsa_export(const qv_rsa_key* key, int format, const uint8_t* passphrase,
                            size_t passphrase_len, unsigned flags, uint8_t* out, size_t* out_len);

/** qv_rsa_pubkey_export() written to `path` by the key-file writer (a new file gets 0644). */
QV_EXPORT int qv_rsa_pubkey_export_write(const qv_rsa_pubkey* pub, int format, const char* path);

/** qv_rsa_export() written to `path` by the key-file writer, as a secret (a new file gets
 *  0600). */
QV_EXPORT int qv_rsa_export_write(const qv_rsa_key* key, int format, const uint8_t* passphrase,
                                  size_t passphrase_len, unsigned flags, const char* path);

/** A public key read strictly from `data` in a public format; a private key is refused. */
QV_EXPORT int qv_rsa_pubkey_import(const uint8_t* data, size_t data_len, int format,
                                   qv_rsa_pubkey** pub);

/** A private key read strictly from `data` in a private format and checked as
 *  qv_rsa_validate() checks it. An encrypted PKCS#8 needs `passphrase` (NULL for none). */
QV_EXPORT int qv_rsa_import(const uint8_t* data, size_t data_len, int format,
                            const uint8_t* passphrase, size_t passphrase_len, qv_rsa_key** key);

/** A public key file's text (N, then E), read as qv_rsa_pubkey_load() reads the file. */
QV_EXPORT int qv_rsa_pubkey_parse(const char* text, size_t text_len, qv_rsa_pubkey** pub);

/** The two key files' texts, read as qv_rsa_load() reads the files. */
QV_EXPORT int qv_rsa_parse(const char* public_text, size_t public_len, const char* private_text,
                           size_t private_len, qv_rsa_key** key);

/** The public key file's exact bytes (no NUL). */
QV_EXPORT int qv_rsa_pubkey_text(const qv_rsa_pubkey* pub, uint8_t* out, size_t* out_len);

/** The private key file's exact bytes (no NUL); the interface's copy is wiped. */
QV_EXPORT int qv_rsa_private_text(const qv_rsa_key* key, uint8_t* out, size_t* out_len);

/** The public key of N (big-endian bytes) and E, checked as an import is. */
QV_EXPORT int qv_rsa_pubkey_from_numbers(const uint8_t* n, size_t n_len, int64_t e,
                                         qv_rsa_pubkey** pub);

/** The key of N, E, D and the two primes (big-endian bytes), with its CRT values, checked as an
 *  import is. */
QV_EXPORT int qv_rsa_from_numbers(const uint8_t* n, size_t n_len, int64_t e, const uint8_t* d,
                                  size_t d_len, const uint8_t* p, size_t p_len, const uint8_t* q,
                                  size_t q_len, qv_rsa_key** key);

/** The public key of the private key file alone: N = p q, E the inverse of D modulo
 *  lcm(p - 1, q - 1); refused when that makes no sound key. */
QV_EXPORT int qv_rsa_recover_public(const char* private_path, qv_rsa_pubkey** pub);

/** A Triple-DES key of exactly 24 bytes; any other length is refused. */
QV_EXPORT int qv_des_from_bytes(const uint8_t* bytes, size_t bytes_len, qv_des_key** key);

/** qv_rsa_pubkey_fingerprint() kind: SHA-256 of the SPKI DER in 64 lower-case hex digits. */
#define QV_FINGERPRINT_SHA256 0
/** qv_rsa_pubkey_fingerprint() kind: "SHA256:" and unpadded base64, as OpenSSH shows it. */
#define QV_FINGERPRINT_OPENSSH 1

/** The fingerprint as NUL-terminated text; `*out_len` counts the NUL. */
QV_EXPORT int qv_rsa_pubkey_fingerprint(const qv_rsa_pubkey* pub, int kind, char* out,
                                        size_t* out_len);

/** qv_rsa_sign() of a message whose SHA-512 digest is `digest`, exactly 64 bytes; any other
 *  length is refused. */
QV_EXPORT int qv_rsa_sign_digest(const qv_rsa_key* key, const uint8_t* digest, size_t digest_len,
                                 uint8_t* signature, size_t* signature_len);

/** qv_rsa_pubkey_verify() of a message whose SHA-512 digest is `digest` (64 bytes). */
QV_EXPORT int qv_rsa_pubkey_verify_digest(const qv_rsa_pubkey* pub, const uint8_t* digest,
                                          size_t digest_len, const uint8_t* signature,
                                          size_t signature_len);

/** qv_rsa_sign() of everything read from `fd` until its end, in chunks (any size; pipes and
 *  FIFOs too). The buffer is checked before anything is read, so a size query reads nothing.
 *  The descriptor stays open. */
QV_EXPORT int qv_rsa_sign_fd(const qv_rsa_key* key, int fd, uint8_t* signature,
                             size_t* signature_len);

/** qv_rsa_pubkey_verify() of everything read from `fd` until its end. */
QV_EXPORT int qv_rsa_pubkey_verify_fd(const qv_rsa_pubkey* pub, int fd, const uint8_t* signature,
                                      size_t signature_len);

/** qv_des_write_mode(), qv_rsa_write_mode(), qv_rsa_pubkey_write_mode() flag: refuse a file
 *  that is already at the path, as O_EXCL does (#QV_ERROR_FILE_SYSTEM, errno EEXIST, "open PATH:
 *  File exists"), even a link; without it the file is replaced whole. */
#define QV_WRITE_EXCLUSIVE 1u

/** qv_des_write() with `flags` (#QV_WRITE_EXCLUSIVE or 0). */
QV_EXPORT int qv_des_write_mode(const qv_des_key* key, const char* path, unsigned flags);

/** qv_rsa_write() with `flags`: exclusive refuses a file already at either path; the private
 *  file goes first, so when the public one is refused the private one has been written. */
QV_EXPORT int qv_rsa_write_mode(const qv_rsa_key* key, const char* public_path,
                                const char* private_path, unsigned flags);

/** qv_rsa_pubkey_write() with `flags` (#QV_WRITE_EXCLUSIVE or 0). */
QV_EXPORT int qv_rsa_pubkey_write_mode(const qv_rsa_pubkey* pub, const char* path, unsigned flags);

/** Writes `data` to `path` with the key-file writer: replaced whole, a new file 0600 when
 *  `secret` is not 0, else 0644. For what goes beside the keys (a signature, an export). */
QV_EXPORT int qv_file_write(const char* path, const uint8_t* data, size_t data_len, int secret);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_QUORVANE_H */
