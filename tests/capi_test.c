/* SPDX-License-Identifier: Apache-2.0 */
/* The C interface as a C program sees it, compiled as C99. Built in the build tree and,
 * by CI, against an installed prefix.
 *
 *   capi_test CASE [DIR]
 *
 * CASE is one of the names in the table at the end, or "all" for every case that needs no DIR.
 * "tool-files" loads the files that the tool wrote into DIR; "write-files" writes a key of each
 * kind into DIR, for the C++ library to load. Exit status 0 when every check passed. */
/* mkdtemp and the POSIX threads, under -std=c99 */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier) */

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <quorvane/quorvane.h>

static int failures = 0;

static int check(int ok, const char* what, const char* file, int line) {
  if (!ok) {
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    ++failures;
  }
  return ok;
}
#define CHECK(condition) check((condition) != 0, #condition, __FILE__, __LINE__)

static int expect_status(int got, int code, const char* message, int prefix_only, const char* call,
                         const char* file, int line) {
  const char* error = qv_last_error();
  const size_t length = strlen(message);
  if (got != code ||
      (prefix_only ? strncmp(error, message, length) != 0 : strcmp(error, message) != 0)) {
    fprintf(stderr, "%s:%d: %s\n  gave %d, \"%s\"\n  expected %d, \"%s\"%s\n", file, line, call,
            got, got == QV_OK ? "" : error, code, message, prefix_only ? "..." : "");
    ++failures;
    return 0;
  }
  return 1;
}
/* The call fails with exactly this code and message. */
#define EXPECT_FAIL(call, code, message) \
  expect_status((call), (code), (message), 0, #call, __FILE__, __LINE__)
/* The call fails with this code and a message that starts with `prefix`. */
#define EXPECT_FAIL_PREFIX(call, code, prefix) \
  expect_status((call), (code), (prefix), 1, #call, __FILE__, __LINE__)

static int expect_ok(int got, const char* call, const char* file, int line) {
  if (got != QV_OK) {
    fprintf(stderr, "%s:%d: %s\n  gave %d, \"%s\"\n", file, line, call, got, qv_last_error());
    ++failures;
    return 0;
  }
  return 1;
}
#define OK(call) expect_ok((call), #call, __FILE__, __LINE__)

static const uint8_t kMessage[] = "a message to sign";
static const size_t kMessageLen = sizeof kMessage - 1;

/* ---- files ---- */

static char work_dir[256];

static void make_work_dir(void) {
  const char* tmp = getenv("TMPDIR");
  snprintf(work_dir, sizeof work_dir, "%s/qv-capi-XXXXXX", tmp != NULL ? tmp : "/tmp");
  if (mkdtemp(work_dir) == NULL) {
    perror("mkdtemp");
    exit(2);
  }
}

/* Paths in the work directory; each call has its own buffer. */
static const char* in_dir(const char* dir, const char* name, char* buffer, size_t size) {
  snprintf(buffer, size, "%s/%s", dir, name);
  return buffer;
}

static const char* kWorkFiles[] = {"des-key",   "des-23",  "copy",     "rsa-key.pub", "rsa-key",
                                   "other.pub", "other",   "pub-only", "key-512",     "key-512.pub",
                                   "missing",   "key.pem", "message"};

static void remove_work_dir(void) {
  char path[512];
  size_t i;
  for (i = 0; i < sizeof kWorkFiles / sizeof kWorkFiles[0]; ++i) {
    unlink(in_dir(work_dir, kWorkFiles[i], path, sizeof path));
  }
  if (rmdir(work_dir) != 0) fprintf(stderr, "rmdir %s: %s\n", work_dir, strerror(errno));
}

static int write_bytes(const char* path, const void* data, size_t size) {
  FILE* f = fopen(path, "wb");
  int ok = f != NULL && fwrite(data, 1, size, f) == size;
  if (f != NULL && fclose(f) != 0) ok = 0;
  return CHECK(ok);
}

/* The file's content, NUL-terminated, or NULL; free it. */
static char* read_text(const char* path) {
  FILE* f = fopen(path, "rb");
  char* text = NULL;
  long size;
  if (f == NULL) return NULL;
  size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
  if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    text = malloc((size_t)size + 1);
    if (text != NULL && fread(text, 1, (size_t)size, f) == (size_t)size) {
      text[size] = '\0';
    } else {
      free(text);
      text = NULL;
    }
  }
  fclose(f);
  return text;
}

/* ---- helpers over the interface ---- */

/* Encrypts and decrypts `clear` through the size protocol; 1 when it came back whole. */
static int des_round_trip(const qv_des_key* key, const uint8_t* clear, size_t clear_len) {
  uint8_t ciphered[256];
  uint8_t back[256];
  size_t ciphered_len = sizeof ciphered;
  size_t back_len = sizeof back;
  if (!OK(qv_des_encrypt(key, clear, clear_len, ciphered, &ciphered_len))) return 0;
  if (!CHECK(ciphered_len == 16 + clear_len - clear_len % 8)) return 0;
  if (!OK(qv_des_decrypt(key, ciphered, ciphered_len, back, &back_len))) return 0;
  return CHECK(back_len == clear_len && (clear_len == 0 || memcmp(back, clear, clear_len) == 0));
}

/* Signs kMessage with `key` and verifies it with `pub`; 1 when both went through. */
static int sign_and_verify(const qv_rsa_key* key, const qv_rsa_pubkey* pub) {
  uint8_t signature[512];
  size_t signature_len = sizeof signature;
  size_t bits = 0;
  if (!OK(qv_rsa_sign(key, kMessage, kMessageLen, signature, &signature_len))) return 0;
  if (!OK(qv_rsa_pubkey_bits(pub, &bits))) return 0;
  CHECK(signature_len == (bits + 7) / 8);
  return OK(qv_rsa_pubkey_verify(pub, kMessage, kMessageLen, signature, signature_len));
}

/* ---- cases ---- */

static void test_version(void) {
  CHECK(qv_api_version() == QV_API_VERSION);
  CHECK(QV_API_VERSION == 3);
  CHECK(qv_supports_api(1) && qv_supports_api(2) && qv_supports_api(3));
  CHECK(!qv_supports_api(0) && !qv_supports_api(4) && !qv_supports_api(-1));
  CHECK(strcmp(qv_version(), QV_TEST_VERSION) == 0);
  /* No failure yet on this thread. */
  CHECK(strcmp(qv_last_error(), "") == 0);
  /* A success leaves the last message as it was. */
  {
    size_t bits = 0;
    EXPECT_FAIL(qv_rsa_pubkey_bits(NULL, &bits), QV_ERROR_NULL_POINTER,
                "qv_rsa_pubkey_bits: pub is NULL");
    CHECK(qv_api_version() == 3 && strcmp(qv_version(), QV_TEST_VERSION) == 0);
    CHECK(strcmp(qv_last_error(), "qv_rsa_pubkey_bits: pub is NULL") == 0);
    CHECK(qv_last_errno() == 0 && strcmp(qv_last_path(), "") == 0);
  }
}

/* Callers compare with these numbers: they never change, and each has its own name. */
static void test_status_codes(void) {
  static const struct {
    int code;
    int value;
    const char* text;
  } kCodes[] = {
      {QV_OK, 0, "success"},
      {QV_ERROR, -1, "failure"},
      {QV_ERROR_NULL_POINTER, -2, "null pointer"},
      {QV_ERROR_BUFFER_TOO_SMALL, -3, "buffer too small"},
      {QV_ERROR_INVALID_SIGNATURE, -4, "invalid signature"},
      {QV_ERROR_OUT_OF_MEMORY, -5, "out of memory"},
      {QV_ERROR_CANCELLED, -6, "cancelled"},
      {QV_ERROR_INVALID_ARGUMENT, -7, "invalid argument"},
      {QV_ERROR_INVALID_KEY, -8, "invalid key"},
      {QV_ERROR_FILE_SYSTEM, -9, "file system error"},
  };
  size_t i;
  for (i = 0; i < sizeof kCodes / sizeof kCodes[0]; ++i) {
    if (!CHECK(kCodes[i].code == kCodes[i].value) ||
        !CHECK(strcmp(qv_status_text(kCodes[i].code), kCodes[i].text) == 0)) {
      fprintf(stderr, "  code %d\n", kCodes[i].value);
    }
  }
  CHECK(strcmp(qv_status_text(-10), "unknown status") == 0);
  CHECK(strcmp(qv_status_text(1), "unknown status") == 0);
}

/* Every required pointer, one at a time: the code, the argument's name, and an output handle
 * set to NULL. */
static void test_null_arguments(void) {
  qv_des_key* des = NULL;
  qv_rsa_key* rsa = NULL;
  qv_rsa_pubkey* pub = NULL;
  qv_des_key* des_out = (qv_des_key*)&des;
  qv_rsa_key* rsa_out = (qv_rsa_key*)&rsa;
  qv_rsa_pubkey* pub_out = (qv_rsa_pubkey*)&pub;
  uint8_t buffer[512];
  size_t len = sizeof buffer;
  size_t bits = 0;
  int64_t e = 0;
  char decimal[16];
  const int kNull = QV_ERROR_NULL_POINTER;
  char path[512];
  const char* file = in_dir(work_dir, "missing", path, sizeof path);

  if (!OK(qv_des_generate(&des)) || !OK(qv_rsa_generate(512, &rsa)) ||
      !OK(qv_rsa_public_key(rsa, &pub))) {
    return;
  }

  EXPECT_FAIL(qv_des_generate(NULL), kNull, "qv_des_generate: key is NULL");
  EXPECT_FAIL(qv_des_load(NULL, &des_out), kNull, "qv_des_load: path is NULL");
  CHECK(des_out == NULL);
  EXPECT_FAIL(qv_des_load(file, NULL), kNull, "qv_des_load: key is NULL");
  EXPECT_FAIL(qv_des_write(NULL, file), kNull, "qv_des_write: key is NULL");
  EXPECT_FAIL(qv_des_write(des, NULL), kNull, "qv_des_write: path is NULL");
  EXPECT_FAIL(qv_des_encrypt(NULL, kMessage, 1, buffer, &len), kNull,
              "qv_des_encrypt: key is NULL");
  EXPECT_FAIL(qv_des_encrypt(des, NULL, 1, buffer, &len), kNull, "qv_des_encrypt: clear is NULL");
  EXPECT_FAIL(qv_des_encrypt(des, kMessage, 1, buffer, NULL), kNull,
              "qv_des_encrypt: out_len is NULL");
  EXPECT_FAIL(qv_des_decrypt(NULL, kMessage, 16, buffer, &len), kNull,
              "qv_des_decrypt: key is NULL");
  EXPECT_FAIL(qv_des_decrypt(des, NULL, 16, buffer, &len), kNull,
              "qv_des_decrypt: ciphered is NULL");
  EXPECT_FAIL(qv_des_decrypt(des, kMessage, 16, buffer, NULL), kNull,
              "qv_des_decrypt: out_len is NULL");

  EXPECT_FAIL(qv_rsa_generate(1024, NULL), kNull, "qv_rsa_generate: key is NULL");
  EXPECT_FAIL(qv_rsa_load(NULL, file, &rsa_out), kNull, "qv_rsa_load: public_path is NULL");
  CHECK(rsa_out == NULL);
  EXPECT_FAIL(qv_rsa_load(file, NULL, &rsa_out), kNull, "qv_rsa_load: private_path is NULL");
  EXPECT_FAIL(qv_rsa_load(file, file, NULL), kNull, "qv_rsa_load: key is NULL");
  EXPECT_FAIL(qv_rsa_write(NULL, file, file), kNull, "qv_rsa_write: key is NULL");
  EXPECT_FAIL(qv_rsa_write(rsa, NULL, file), kNull, "qv_rsa_write: public_path is NULL");
  EXPECT_FAIL(qv_rsa_write(rsa, file, NULL), kNull, "qv_rsa_write: private_path is NULL");
  EXPECT_FAIL(qv_rsa_sign(NULL, kMessage, 1, buffer, &len), kNull, "qv_rsa_sign: key is NULL");
  EXPECT_FAIL(qv_rsa_sign(rsa, NULL, 1, buffer, &len), kNull, "qv_rsa_sign: message is NULL");
  EXPECT_FAIL(qv_rsa_sign(rsa, kMessage, 1, buffer, NULL), kNull,
              "qv_rsa_sign: signature_len is NULL");
  EXPECT_FAIL(qv_rsa_validate(NULL), kNull, "qv_rsa_validate: key is NULL");
  EXPECT_FAIL(qv_rsa_public_key(NULL, &pub_out), kNull, "qv_rsa_public_key: key is NULL");
  CHECK(pub_out == NULL);
  EXPECT_FAIL(qv_rsa_public_key(rsa, NULL), kNull, "qv_rsa_public_key: pub is NULL");

  pub_out = (qv_rsa_pubkey*)&pub;
  EXPECT_FAIL(qv_rsa_pubkey_load(NULL, &pub_out), kNull, "qv_rsa_pubkey_load: path is NULL");
  CHECK(pub_out == NULL);
  EXPECT_FAIL(qv_rsa_pubkey_load(file, NULL), kNull, "qv_rsa_pubkey_load: pub is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_write(NULL, file), kNull, "qv_rsa_pubkey_write: pub is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_write(pub, NULL), kNull, "qv_rsa_pubkey_write: path is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_verify(NULL, kMessage, 1, buffer, 1), kNull,
              "qv_rsa_pubkey_verify: pub is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_verify(pub, NULL, 1, buffer, 1), kNull,
              "qv_rsa_pubkey_verify: message is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_verify(pub, kMessage, 1, NULL, 1), kNull,
              "qv_rsa_pubkey_verify: signature is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_bits(NULL, &bits), kNull, "qv_rsa_pubkey_bits: pub is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_bits(pub, NULL), kNull, "qv_rsa_pubkey_bits: bits is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_exponent(NULL, &e), kNull, "qv_rsa_pubkey_exponent: pub is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_exponent(pub, NULL), kNull, "qv_rsa_pubkey_exponent: e is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_modulus(NULL, decimal, &len), kNull,
              "qv_rsa_pubkey_modulus: pub is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_modulus(pub, decimal, NULL), kNull,
              "qv_rsa_pubkey_modulus: decimal_len is NULL");
  /* Nothing was written where a pointer was missing. */
  CHECK(access(file, F_OK) != 0);

  /* An empty input may come as NULL. */
  CHECK(des_round_trip(des, NULL, 0));
  len = sizeof buffer;
  EXPECT_FAIL(qv_rsa_pubkey_verify(pub, NULL, 0, NULL, 0), QV_ERROR_INVALID_SIGNATURE,
              "RSA signature verification failed");

  qv_des_free(des);
  qv_rsa_free(rsa);
  qv_rsa_pubkey_free(pub);
  qv_des_free(NULL);
  qv_rsa_free(NULL);
  qv_rsa_pubkey_free(NULL);
}

static void test_des(void) {
  qv_des_key* key = NULL;
  qv_des_key* loaded = NULL;
  uint8_t clear[64];
  uint8_t first[64];
  uint8_t second[64];
  uint8_t back[64];
  size_t first_len = sizeof first;
  size_t second_len = sizeof second;
  size_t len;
  size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 40};
  size_t i;
  char path[512];
  char* text;

  for (i = 0; i < sizeof clear; ++i)
    clear[i] = (uint8_t)(i * 7 + 1);
  if (!OK(qv_des_generate(&key))) return;
  for (i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
    CHECK(des_round_trip(key, clear, lengths[i]));
  }

  /* Encryption: the size query is exact, one byte less is refused, the exact size works. */
  len = 0;
  EXPECT_FAIL(qv_des_encrypt(key, clear, 9, NULL, &len), QV_ERROR_BUFFER_TOO_SMALL,
              "qv_des_encrypt: output buffer too small (24 bytes needed)");
  CHECK(len == 24);
  len = 23;
  memset(first, 0xAB, sizeof first);
  EXPECT_FAIL(qv_des_encrypt(key, clear, 9, first, &len), QV_ERROR_BUFFER_TOO_SMALL,
              "qv_des_encrypt: output buffer too small (24 bytes needed)");
  CHECK(len == 24 && first[0] == 0xAB && first[22] == 0xAB);
  first_len = 24;
  OK(qv_des_encrypt(key, clear, 9, first, &first_len));
  CHECK(first_len == 24 && first[24] == 0xAB);
  /* A fresh IV every time. */
  OK(qv_des_encrypt(key, clear, 9, second, &second_len));
  CHECK(second_len == 24 && memcmp(first, second, 24) != 0);

  /* Decryption: the size query gives the body's length, an upper bound. */
  len = 0;
  EXPECT_FAIL(qv_des_decrypt(key, first, 24, NULL, &len), QV_ERROR_BUFFER_TOO_SMALL,
              "qv_des_decrypt: output buffer too small (16 bytes needed)");
  CHECK(len == 16);
  len = 15;
  EXPECT_FAIL(qv_des_decrypt(key, first, 24, back, &len), QV_ERROR_BUFFER_TOO_SMALL,
              "qv_des_decrypt: output buffer too small (16 bytes needed)");
  CHECK(len == 16);
  len = 16;
  OK(qv_des_decrypt(key, first, 24, back, &len));
  CHECK(len == 9 && memcmp(back, clear, 9) == 0);
  len = 16;
  OK(qv_des_decrypt(key, second, 24, back, &len));
  CHECK(len == 9 && memcmp(back, clear, 9) == 0);

  /* Malformed cipher texts get their own error, size query or not. */
  len = sizeof back;
  EXPECT_FAIL(qv_des_decrypt(key, first, 7, back, &len), QV_ERROR_INVALID_ARGUMENT,
              "ciphered content is too short");
  EXPECT_FAIL(qv_des_decrypt(key, first, 7, NULL, &len), QV_ERROR_INVALID_ARGUMENT,
              "ciphered content is too short");
  EXPECT_FAIL(qv_des_decrypt(key, first, 12, NULL, &len), QV_ERROR_INVALID_ARGUMENT,
              "ciphered content is not a multiple of the block size");
  EXPECT_FAIL(qv_des_decrypt(key, first, 8, back, &len), QV_ERROR_INVALID_ARGUMENT,
              "PKCS#7 padding missing: the content is empty");
  /* An IV alone wants no buffer: a size query gets the padding's error, not a size of 0. */
  EXPECT_FAIL(qv_des_decrypt(key, first, 8, NULL, &len), QV_ERROR_INVALID_ARGUMENT,
              "PKCS#7 padding missing: the content is empty");
  CHECK(len == sizeof back);

  /* Written, loaded back: the same key. */
  in_dir(work_dir, "des-key", path, sizeof path);
  OK(qv_des_write(key, path));
  text = read_text(path);
  CHECK(text != NULL);
  free(text);
  if (OK(qv_des_load(path, &loaded))) {
    len = sizeof back;
    OK(qv_des_decrypt(loaded, first, 24, back, &len));
    CHECK(len == 9 && memcmp(back, clear, 9) == 0);
    CHECK(access(path, R_OK) == 0);
  }
  qv_des_free(loaded);
  qv_des_free(key);
}

static void test_des_errors(void) {
  qv_des_key* key = (qv_des_key*)&key;
  uint8_t buffer[64] = {0};
  size_t len = sizeof buffer;
  char path[512];
  char message[600];
  static const char kKeySize23[] = "invalid Triple-DES key size 23 (want 24 bytes)";

  in_dir(work_dir, "missing", path, sizeof path);
  snprintf(message, sizeof message, "open %s: No such file or directory", path);
  EXPECT_FAIL(qv_des_load(path, &key), QV_ERROR_FILE_SYSTEM, message);
  CHECK(qv_last_errno() == ENOENT && strcmp(qv_last_path(), path) == 0);
  CHECK(key == NULL);
  in_dir(work_dir, "missing/des-key", path, sizeof path);
  if (OK(qv_des_generate(&key))) {
    snprintf(message, sizeof message, "open %s: No such file or directory", path);
    EXPECT_FAIL(qv_des_write(key, path), QV_ERROR_FILE_SYSTEM, message);
    CHECK(qv_last_errno() == ENOENT && strcmp(qv_last_path(), path) == 0);
    qv_des_free(key);
  }
  /* The next failure of another kind carries neither. */
  EXPECT_FAIL(qv_des_generate(NULL), QV_ERROR_NULL_POINTER, "qv_des_generate: key is NULL");
  CHECK(qv_last_errno() == 0 && strcmp(qv_last_path(), "") == 0);

  /* A clear text whose cipher text no buffer can hold; nothing of it is read. */
  if (OK(qv_des_generate(&key))) {
    EXPECT_FAIL(qv_des_encrypt(key, buffer, SIZE_MAX - 3, NULL, &len), QV_ERROR_OUT_OF_MEMORY,
                "qv_des_encrypt: clear text too long");
    CHECK(len == sizeof buffer);
    qv_des_free(key);
  }

  /* A key file of 23 bytes loads; the cipher refuses it, even for a size query. */
  in_dir(work_dir, "des-23", path, sizeof path);
  write_bytes(path, "0123456789abcdefghijklm", 23);
  if (!OK(qv_des_load(path, &key))) return;
  EXPECT_FAIL(qv_des_encrypt(key, buffer, 8, buffer, &len), QV_ERROR_INVALID_KEY, kKeySize23);
  EXPECT_FAIL(qv_des_encrypt(key, buffer, 8, NULL, &len), QV_ERROR_INVALID_KEY, kKeySize23);
  EXPECT_FAIL(qv_des_decrypt(key, buffer, 7, buffer, &len), QV_ERROR_INVALID_KEY, kKeySize23);
  EXPECT_FAIL(qv_des_decrypt(key, buffer, 24, NULL, &len), QV_ERROR_INVALID_KEY, kKeySize23);
  CHECK(len == sizeof buffer);
  qv_des_free(key);
}

static void test_rsa(void) {
  qv_rsa_key* key = NULL;
  qv_rsa_key* loaded = NULL;
  qv_rsa_pubkey* pub = NULL;
  qv_rsa_pubkey* pub_loaded = NULL;
  uint8_t signature[128];
  uint8_t again[128];
  size_t len;
  size_t bits = 0;
  int64_t e = 0;
  char pub_path[512];
  char priv_path[512];
  char copy_path[512];
  char decimal[400];
  char* text;

  in_dir(work_dir, "rsa-key.pub", pub_path, sizeof pub_path);
  in_dir(work_dir, "rsa-key", priv_path, sizeof priv_path);
  in_dir(work_dir, "copy", copy_path, sizeof copy_path);
  if (!OK(qv_rsa_generate(1024, &key)) || !OK(qv_rsa_public_key(key, &pub))) return;
  OK(qv_rsa_validate(key));
  OK(qv_rsa_pubkey_bits(pub, &bits));
  OK(qv_rsa_pubkey_exponent(pub, &e));
  CHECK(bits == 1024 && e == 65537);

  /* Signing: the size query is exact. */
  len = 0;
  EXPECT_FAIL(qv_rsa_sign(key, kMessage, kMessageLen, NULL, &len), QV_ERROR_BUFFER_TOO_SMALL,
              "qv_rsa_sign: output buffer too small (128 bytes needed)");
  CHECK(len == 128);
  len = 127;
  EXPECT_FAIL(qv_rsa_sign(key, kMessage, kMessageLen, signature, &len), QV_ERROR_BUFFER_TOO_SMALL,
              "qv_rsa_sign: output buffer too small (128 bytes needed)");
  CHECK(len == 128);
  len = 128;
  OK(qv_rsa_sign(key, kMessage, kMessageLen, signature, &len));
  CHECK(len == 128);
  OK(qv_rsa_pubkey_verify(pub, kMessage, kMessageLen, signature, len));

  /* The modulus: NUL-terminated decimal, the length counting the NUL. */
  len = 0;
  EXPECT_FAIL_PREFIX(qv_rsa_pubkey_modulus(pub, NULL, &len), QV_ERROR_BUFFER_TOO_SMALL,
                     "qv_rsa_pubkey_modulus: output buffer too small (");
  CHECK(len >= 309 && len <= 310 && len < sizeof decimal);
  {
    const size_t needed = len;
    len = needed - 1;
    EXPECT_FAIL_PREFIX(qv_rsa_pubkey_modulus(pub, decimal, &len), QV_ERROR_BUFFER_TOO_SMALL,
                       "qv_rsa_pubkey_modulus: output buffer too small (");
    CHECK(len == needed);
    OK(qv_rsa_pubkey_modulus(pub, decimal, &len));
    CHECK(len == needed && strlen(decimal) == needed - 1 &&
          strspn(decimal, "0123456789") == needed - 1);
  }

  /* Written and loaded back: the same numbers, the same signatures. */
  OK(qv_rsa_write(key, pub_path, priv_path));
  text = read_text(pub_path);
  if (CHECK(text != NULL)) {
    /* N, a line feed, 65537, and nothing after. */
    CHECK(strncmp(text, decimal, strlen(decimal)) == 0 &&
          strcmp(text + strlen(decimal), "\n65537") == 0);
  }
  free(text);
  if (OK(qv_rsa_load(pub_path, priv_path, &loaded))) {
    OK(qv_rsa_validate(loaded));
    len = sizeof again;
    OK(qv_rsa_sign(loaded, kMessage, kMessageLen, again, &len));
    CHECK(len == 128 && memcmp(signature, again, 128) == 0);
  }
  if (OK(qv_rsa_pubkey_load(pub_path, &pub_loaded))) {
    OK(qv_rsa_pubkey_verify(pub_loaded, kMessage, kMessageLen, signature, 128));
    OK(qv_rsa_pubkey_write(pub_loaded, copy_path));
    {
      char* original = read_text(pub_path);
      char* copy = read_text(copy_path);
      CHECK(original != NULL && copy != NULL && strcmp(original, copy) == 0);
      free(original);
      free(copy);
    }
  }

  /* A wrong message, a flipped bit, a wrong length: not a valid signature. */
  EXPECT_FAIL(qv_rsa_pubkey_verify(pub, kMessage, kMessageLen - 1, signature, 128),
              QV_ERROR_INVALID_SIGNATURE, "RSA signature verification failed");
  signature[40] ^= 0x10;
  EXPECT_FAIL(qv_rsa_pubkey_verify(pub, kMessage, kMessageLen, signature, 128),
              QV_ERROR_INVALID_SIGNATURE, "RSA signature verification failed");
  signature[40] ^= 0x10;
  EXPECT_FAIL(qv_rsa_pubkey_verify(pub, kMessage, kMessageLen, signature, 127),
              QV_ERROR_INVALID_SIGNATURE, "RSA signature verification failed");
  OK(qv_rsa_pubkey_verify(pub, kMessage, kMessageLen, signature, 128));

  qv_rsa_pubkey_free(pub_loaded);
  qv_rsa_pubkey_free(pub);
  qv_rsa_free(loaded);
  qv_rsa_free(key);
}

static void test_rsa_errors(void) {
  qv_rsa_key* key = (qv_rsa_key*)&key;
  qv_rsa_key* other = NULL;
  qv_rsa_pubkey* pub = (qv_rsa_pubkey*)&pub;
  uint8_t signature[128];
  size_t len = sizeof signature;
  char pub_path[512];
  char priv_path[512];
  char other_pub[512];
  char other_priv[512];
  char message[700];

  EXPECT_FAIL(qv_rsa_generate(100, &key), QV_ERROR_INVALID_ARGUMENT,
              "RSA key size 100 is not supported: it must be 512 to 16384 bits");
  CHECK(key == NULL);
  EXPECT_FAIL(qv_rsa_generate(16385, &key), QV_ERROR_INVALID_ARGUMENT,
              "RSA key size 16385 is not supported: it must be 512 to 16384 bits");

  /* The public file's error comes first, even when both are missing. */
  in_dir(work_dir, "missing", pub_path, sizeof pub_path);
  in_dir(work_dir, "rsa-key", priv_path, sizeof priv_path);
  snprintf(message, sizeof message, "open %s: No such file or directory", pub_path);
  EXPECT_FAIL(qv_rsa_load(pub_path, pub_path, &key), QV_ERROR_FILE_SYSTEM, message);
  CHECK(qv_last_errno() == ENOENT && strcmp(qv_last_path(), pub_path) == 0);
  EXPECT_FAIL(qv_rsa_pubkey_load(pub_path, &pub), QV_ERROR_FILE_SYSTEM, message);
  CHECK(pub == NULL);
  /* The private file's failure names the private file. */
  in_dir(work_dir, "rsa-key.pub", pub_path, sizeof pub_path);
  write_bytes(pub_path, "7\n3", 3);
  in_dir(work_dir, "missing", priv_path, sizeof priv_path);
  snprintf(message, sizeof message, "open %s: No such file or directory", priv_path);
  EXPECT_FAIL(qv_rsa_load(pub_path, priv_path, &key), QV_ERROR_FILE_SYSTEM, message);
  CHECK(qv_last_errno() == ENOENT && strcmp(qv_last_path(), priv_path) == 0);
  in_dir(work_dir, "rsa-key", priv_path, sizeof priv_path);

  /* Keys of fewer than 75 bytes cannot sign; a size query gets the same error. */
  in_dir(work_dir, "key-512.pub", pub_path, sizeof pub_path);
  in_dir(work_dir, "key-512", priv_path, sizeof priv_path);
  if (OK(qv_rsa_generate(512, &key))) {
    static const char kTooShort[] =
        "RSA signing: message too long for RSA key size (64 bytes; at least 75 needed)";
    EXPECT_FAIL(qv_rsa_sign(key, kMessage, kMessageLen, signature, &len), QV_ERROR_INVALID_KEY,
                kTooShort);
    EXPECT_FAIL(qv_rsa_sign(key, kMessage, kMessageLen, NULL, &len), QV_ERROR_INVALID_KEY,
                kTooShort);
    CHECK(len == sizeof signature);
    OK(qv_rsa_write(key, pub_path, priv_path));
    qv_rsa_free(key);
  }

  /* A pair whose halves are not one key loads, and the check refuses it. */
  in_dir(work_dir, "other.pub", other_pub, sizeof other_pub);
  in_dir(work_dir, "other", other_priv, sizeof other_priv);
  if (OK(qv_rsa_generate(512, &other))) {
    OK(qv_rsa_write(other, other_pub, other_priv));
    qv_rsa_free(other);
  }
  if (OK(qv_rsa_load(pub_path, other_priv, &key))) {
    EXPECT_FAIL_PREFIX(qv_rsa_validate(key), QV_ERROR_INVALID_KEY, "RSA key check");
    qv_rsa_free(key);
  }

  /* A private key file of digits that make no key: signing says why. */
  write_bytes(priv_path, "0", 1);
  if (OK(qv_rsa_load(pub_path, priv_path, &key))) {
    EXPECT_FAIL(qv_rsa_validate(key), QV_ERROR_INVALID_KEY,
                "invalid RSA private key: the private exponent is not positive");
    qv_rsa_free(key);
  }
  /* A line that is no number. */
  write_bytes(priv_path, "12x", 3);
  snprintf(message, sizeof message, "load %s: line 1: not a decimal integer", priv_path);
  EXPECT_FAIL(qv_rsa_load(pub_path, priv_path, &key), QV_ERROR_INVALID_KEY, message);
  CHECK(qv_last_errno() == 0);

  /* A public key the verifier cannot use is an invalid key, not a bad signature. */
  in_dir(work_dir, "pub-only", pub_path, sizeof pub_path);
  write_bytes(pub_path, "0\n65537", 7);
  if (OK(qv_rsa_pubkey_load(pub_path, &pub))) {
    EXPECT_FAIL_PREFIX(qv_rsa_pubkey_verify(pub, kMessage, kMessageLen, signature, 1),
                       QV_ERROR_INVALID_KEY, "invalid RSA public key: ");
    qv_rsa_pubkey_free(pub);
  }
}

/* The smallest modulus that signs, 75 bytes (600 bits), and one byte less (592 bits): the size
 * query, the size function and the signature agree at the edge. */
static void test_rsa_sizes(void) {
  qv_rsa_key* key = NULL;
  qv_rsa_pubkey* pub = NULL;
  uint8_t signature[80];
  size_t len = 0;
  size_t size = 0;
  char pub_path[512];
  char priv_path[512];
  in_dir(work_dir, "rsa-key.pub", pub_path, sizeof pub_path);
  in_dir(work_dir, "rsa-key", priv_path, sizeof priv_path);
  if (OK(qv_rsa_generate(600, &key)) && OK(qv_rsa_public_key(key, &pub))) {
    EXPECT_FAIL(qv_rsa_sign(key, kMessage, kMessageLen, NULL, &len), QV_ERROR_BUFFER_TOO_SMALL,
                "qv_rsa_sign: output buffer too small (75 bytes needed)");
    CHECK(len == 75);
    OK(qv_rsa_signature_len(key, &size));
    CHECK(size == 75);
    len = 75;
    OK(qv_rsa_sign(key, kMessage, kMessageLen, signature, &len));
    CHECK(len == 75);
    OK(qv_rsa_pubkey_verify(pub, kMessage, kMessageLen, signature, len));
    OK(qv_rsa_write(key, pub_path, priv_path));
  }
  qv_rsa_pubkey_free(pub);
  qv_rsa_free(key);
  key = NULL;
  /* A modulus that is long enough with a D that makes no key: the key's error, size query or
   * not, never a size that the signature then does not meet. */
  write_bytes(priv_path, "0", 1);
  if (OK(qv_rsa_load(pub_path, priv_path, &key))) {
    static const char kNotPositive[] =
        "invalid RSA private key: the private exponent is not positive";
    len = 0;
    size = 0;
    EXPECT_FAIL(qv_rsa_sign(key, kMessage, kMessageLen, NULL, &len), QV_ERROR_INVALID_KEY,
                kNotPositive);
    EXPECT_FAIL(qv_rsa_signature_len(key, &size), QV_ERROR_INVALID_KEY, kNotPositive);
    CHECK(len == 0 && size == 0);
  }
  qv_rsa_free(key);
  key = NULL;
  if (OK(qv_rsa_generate(592, &key))) {
    static const char kTooShort[] =
        "RSA signing: message too long for RSA key size (74 bytes; at least 75 needed)";
    len = sizeof signature;
    size = 0;
    EXPECT_FAIL(qv_rsa_sign(key, kMessage, kMessageLen, NULL, &len), QV_ERROR_INVALID_KEY,
                kTooShort);
    EXPECT_FAIL(qv_rsa_sign(key, kMessage, kMessageLen, signature, &len), QV_ERROR_INVALID_KEY,
                kTooShort);
    CHECK(len == sizeof signature);
    EXPECT_FAIL(qv_rsa_signature_len(key, &size), QV_ERROR_INVALID_KEY, kTooShort);
    CHECK(size == 0);
  }
  EXPECT_FAIL(qv_rsa_signature_len(NULL, &size), QV_ERROR_NULL_POINTER,
              "qv_rsa_signature_len: key is NULL");
  EXPECT_FAIL(qv_rsa_signature_len(key, NULL), QV_ERROR_NULL_POINTER,
              "qv_rsa_signature_len: signature_len is NULL");
  qv_rsa_free(key);
}

/* The cipher-text length: what qv_des_encrypt writes, at every remainder, and the largest. */
static void test_des_sizes(void) {
  qv_des_key* key = NULL;
  uint8_t clear[24] = {0};
  uint8_t out[40];
  size_t n;
  size_t len = 0;
  if (!OK(qv_des_generate(&key))) return;
  for (n = 0; n <= sizeof clear; ++n) {
    size_t written = sizeof out;
    if (!OK(qv_des_ciphertext_len(n, &len)) || !OK(qv_des_encrypt(key, clear, n, out, &written)) ||
        !CHECK(len == written)) {
      fprintf(stderr, "  %zu bytes of clear text\n", n);
    }
  }
  OK(qv_des_ciphertext_len(SIZE_MAX - 16, &len));
  CHECK(len == SIZE_MAX - 7);
  len = 1;
  EXPECT_FAIL(qv_des_ciphertext_len(SIZE_MAX - 15, &len), QV_ERROR_OUT_OF_MEMORY,
              "qv_des_ciphertext_len: clear text too long");
  CHECK(len == 1);
  EXPECT_FAIL(qv_des_ciphertext_len(0, NULL), QV_ERROR_NULL_POINTER,
              "qv_des_ciphertext_len: ciphered_len is NULL");
  qv_des_free(key);
}

/* Keys are equal when their bytes or numbers are, whatever handle holds them. */
static void test_equality(void) {
  qv_des_key* des[3] = {NULL, NULL, NULL};
  qv_rsa_key* rsa[3] = {NULL, NULL, NULL};
  qv_rsa_pubkey* pub[3] = {NULL, NULL, NULL};
  char des_path[512];
  char pub_path[512];
  char priv_path[512];
  int equal = -1;
  int i;
  in_dir(work_dir, "des-key", des_path, sizeof des_path);
  in_dir(work_dir, "rsa-key.pub", pub_path, sizeof pub_path);
  in_dir(work_dir, "rsa-key", priv_path, sizeof priv_path);
  if (!OK(qv_des_generate(&des[0])) || !OK(qv_des_write(des[0], des_path)) ||
      !OK(qv_des_load(des_path, &des[1])) || !OK(qv_des_generate(&des[2])) ||
      !OK(qv_rsa_generate(512, &rsa[0])) || !OK(qv_rsa_write(rsa[0], pub_path, priv_path)) ||
      !OK(qv_rsa_load(pub_path, priv_path, &rsa[1])) || !OK(qv_rsa_generate(512, &rsa[2]))) {
    goto done;
  }
  for (i = 0; i < 3; ++i) {
    if (!OK(qv_rsa_public_key(rsa[i], &pub[i]))) goto done;
  }
  /* Handles 0 and 1 hold one key, 2 another. */
  OK(qv_des_equal(des[0], des[1], &equal));
  CHECK(equal == 1);
  OK(qv_des_equal(des[0], des[2], &equal));
  CHECK(equal == 0);
  OK(qv_rsa_equal(rsa[1], rsa[0], &equal));
  CHECK(equal == 1);
  OK(qv_rsa_equal(rsa[0], rsa[2], &equal));
  CHECK(equal == 0);
  OK(qv_rsa_pubkey_equal(pub[0], pub[1], &equal));
  CHECK(equal == 1);
  OK(qv_rsa_pubkey_equal(pub[2], pub[1], &equal));
  CHECK(equal == 0);
  /* A private file with another D is another key, with the same public half. */
  write_bytes(priv_path, "12345", 5);
  qv_rsa_free(rsa[1]);
  rsa[1] = NULL;
  if (OK(qv_rsa_load(pub_path, priv_path, &rsa[1]))) {
    OK(qv_rsa_equal(rsa[0], rsa[1], &equal));
    CHECK(equal == 0);
  }
  EXPECT_FAIL(qv_des_equal(des[0], NULL, &equal), QV_ERROR_NULL_POINTER, "qv_des_equal: b is NULL");
  EXPECT_FAIL(qv_rsa_equal(NULL, rsa[0], &equal), QV_ERROR_NULL_POINTER, "qv_rsa_equal: a is NULL");
  EXPECT_FAIL(qv_rsa_pubkey_equal(pub[0], pub[1], NULL), QV_ERROR_NULL_POINTER,
              "qv_rsa_pubkey_equal: equal is NULL");
done:
  for (i = 0; i < 3; ++i) {
    qv_des_free(des[i]);
    qv_rsa_free(rsa[i]);
    qv_rsa_pubkey_free(pub[i]);
  }
}

/* ---- threads sharing handles ---- */

enum { kThreads = 8, kRounds = 25 };

struct shared {
  const qv_des_key* des;
  const qv_rsa_key* rsa;
  const qv_rsa_pubkey* pub;
  uint8_t reference[128];
  int index;
  int wrong;
};

static void* use_shared(void* argument) {
  struct shared* s = argument;
  char path[64];
  char expected[128];
  int round;
  qv_des_key* none = NULL;
  /* Each thread's failure stays its own. */
  snprintf(path, sizeof path, "no-such-dir-%d/des-key", s->index);
  snprintf(expected, sizeof expected, "open %s: No such file or directory", path);
  for (round = 0; round < kRounds; ++round) {
    uint8_t clear[24];
    uint8_t ciphered[40];
    uint8_t back[40];
    uint8_t signature[128];
    size_t ciphered_len = sizeof ciphered;
    size_t back_len = sizeof back;
    size_t signature_len = sizeof signature;
    memset(clear, s->index + round, sizeof clear);
    if (qv_des_encrypt(s->des, clear, sizeof clear, ciphered, &ciphered_len) != QV_OK ||
        qv_des_decrypt(s->des, ciphered, ciphered_len, back, &back_len) != QV_OK ||
        back_len != sizeof clear || memcmp(back, clear, sizeof clear) != 0) {
      ++s->wrong;
    }
    if (qv_rsa_sign(s->rsa, kMessage, kMessageLen, signature, &signature_len) != QV_OK ||
        memcmp(signature, s->reference, sizeof signature) != 0 ||
        qv_rsa_pubkey_verify(s->pub, kMessage, kMessageLen, signature, signature_len) != QV_OK) {
      ++s->wrong;
    }
    if (qv_des_load(path, &none) != QV_ERROR_FILE_SYSTEM ||
        strcmp(qv_last_error(), expected) != 0 || strcmp(qv_last_path(), path) != 0) {
      ++s->wrong;
    }
  }
  return NULL;
}

static void test_threads(void) {
  qv_des_key* des = NULL;
  qv_rsa_key* rsa = NULL;
  qv_rsa_pubkey* pub = NULL;
  struct shared states[kThreads];
  pthread_t threads[kThreads];
  size_t len = 128;
  int i;

  if (!OK(qv_des_generate(&des)) || !OK(qv_rsa_generate(1024, &rsa)) ||
      !OK(qv_rsa_public_key(rsa, &pub))) {
    return;
  }
  EXPECT_FAIL(qv_rsa_validate(NULL), QV_ERROR_NULL_POINTER, "qv_rsa_validate: key is NULL");
  for (i = 0; i < kThreads; ++i) {
    states[i].des = des;
    states[i].rsa = rsa;
    states[i].pub = pub;
    states[i].index = i;
    states[i].wrong = 0;
    len = sizeof states[i].reference;
    OK(qv_rsa_sign(rsa, kMessage, kMessageLen, states[i].reference, &len));
  }
  for (i = 0; i < kThreads; ++i) {
    CHECK(pthread_create(&threads[i], NULL, use_shared, &states[i]) == 0);
  }
  for (i = 0; i < kThreads; ++i) {
    CHECK(pthread_join(threads[i], NULL) == 0);
    CHECK(states[i].wrong == 0);
  }
  /* The other threads' failures did not touch this thread's message. */
  CHECK(strcmp(qv_last_error(), "qv_rsa_validate: key is NULL") == 0);
  qv_rsa_pubkey_free(pub);
  qv_rsa_free(rsa);
  qv_des_free(des);
}

/* ---- files shared with the tool and the C++ library ---- */

static void test_tool_files(const char* dir) {
  qv_des_key* des = NULL;
  qv_rsa_key* rsa = NULL;
  qv_rsa_pubkey* pub = NULL;
  char des_path[512];
  char pub_path[512];
  char priv_path[512];
  in_dir(dir, "des-key", des_path, sizeof des_path);
  in_dir(dir, "rsa-key.pub", pub_path, sizeof pub_path);
  in_dir(dir, "rsa-key", priv_path, sizeof priv_path);
  if (OK(qv_des_load(des_path, &des))) CHECK(des_round_trip(des, kMessage, kMessageLen));
  if (OK(qv_rsa_load(pub_path, priv_path, &rsa)) && OK(qv_rsa_pubkey_load(pub_path, &pub))) {
    OK(qv_rsa_validate(rsa));
    CHECK(sign_and_verify(rsa, pub));
  }
  qv_rsa_pubkey_free(pub);
  qv_rsa_free(rsa);
  qv_des_free(des);
}

static void test_write_files(const char* dir) {
  qv_des_key* des = NULL;
  qv_rsa_key* rsa = NULL;
  char des_path[512];
  char pub_path[512];
  char priv_path[512];
  in_dir(dir, "des-key", des_path, sizeof des_path);
  in_dir(dir, "rsa-key.pub", pub_path, sizeof pub_path);
  in_dir(dir, "rsa-key", priv_path, sizeof priv_path);
  if (OK(qv_des_generate(&des))) OK(qv_des_write(des, des_path));
  if (OK(qv_rsa_generate(1024, &rsa))) OK(qv_rsa_write(rsa, pub_path, priv_path));
  qv_rsa_free(rsa);
  qv_des_free(des);
}

/* Version 2: formats, texts, numbers, fingerprints, digests and descriptors. */
static void test_formats(void) {
  qv_rsa_key* key = NULL;
  qv_rsa_key* back = NULL;
  qv_rsa_pubkey* pub = NULL;
  qv_rsa_pubkey* other = NULL;
  qv_des_key* des = NULL;
  uint8_t out[8192];
  size_t out_len = 0;
  uint8_t signature[128], again[128];
  size_t signature_len = sizeof signature, again_len = sizeof again;
  char text[128];
  char path[512];
  int format = 0;
  static const uint8_t kPass[] = "passphrase";
  uint8_t digest[64] = {0};

  CHECK(strcmp(qv_key_format_name(QV_FORMAT_PKCS8_PEM), "pkcs8-pem") == 0);
  CHECK(qv_key_format_name(0) == NULL && qv_key_format_name(9) == NULL);
  if (OK(qv_key_format_from_name("openssh", &format))) CHECK(format == QV_FORMAT_OPENSSH);
  EXPECT_FAIL(qv_key_format_from_name("der", &format), QV_ERROR_INVALID_ARGUMENT,
              "unknown key format `der'");

  if (!OK(qv_rsa_generate(1024, &key)) || !OK(qv_rsa_public_key(key, &pub))) return;
  /* A size query, then the export; the import gives the same modulus. */
  out_len = 0;
  EXPECT_FAIL_PREFIX(qv_rsa_pubkey_export(pub, QV_FORMAT_SPKI_PEM, NULL, &out_len),
                     QV_ERROR_BUFFER_TOO_SMALL, "qv_rsa_pubkey_export: output buffer too small");
  CHECK(out_len > 200 && out_len < sizeof out);
  if (OK(qv_rsa_pubkey_export(pub, QV_FORMAT_SPKI_PEM, out, &out_len)) &&
      OK(qv_rsa_pubkey_import(out, out_len, QV_FORMAT_SPKI_PEM, &other))) {
    char a[400], b[400];
    size_t a_len = sizeof a, b_len = sizeof b;
    OK(qv_rsa_pubkey_modulus(pub, a, &a_len));
    OK(qv_rsa_pubkey_modulus(other, b, &b_len));
    CHECK(strcmp(a, b) == 0);
  }
  qv_rsa_pubkey_free(other);
  other = NULL;
  EXPECT_FAIL(qv_rsa_pubkey_export(pub, 42, out, &out_len), QV_ERROR_INVALID_ARGUMENT,
              "qv_rsa_pubkey_export: unknown key format 42");

  /* Private keys: refused in the clear without the flag; encrypted, then back. */
  out_len = sizeof out;
  EXPECT_FAIL(qv_rsa_export(key, QV_FORMAT_PKCS8_DER, NULL, 0, 0, out, &out_len),
              QV_ERROR_INVALID_ARGUMENT,
              "export pkcs8-der: a private key leaves in the clear only when asked to");
  out_len = sizeof out;
  if (OK(qv_rsa_export(key, QV_FORMAT_PKCS8_PEM, kPass, sizeof kPass - 1, QV_EXPORT_PBKDF2, out,
                       &out_len))) {
    CHECK(strncmp((const char*)out, "-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 38) == 0);
    EXPECT_FAIL(qv_rsa_import(out, out_len, QV_FORMAT_PKCS8_PEM, (const uint8_t*)"x", 1, &back),
                QV_ERROR_INVALID_KEY, "import pkcs8-pem: wrong passphrase or damaged key");
    CHECK(back == NULL);
    if (OK(qv_rsa_import(out, out_len, QV_FORMAT_PKCS8_PEM, kPass, sizeof kPass - 1, &back))) {
      OK(qv_rsa_sign(key, kMessage, kMessageLen, signature, &signature_len));
      OK(qv_rsa_sign(back, kMessage, kMessageLen, again, &again_len));
      CHECK(signature_len == again_len && memcmp(signature, again, again_len) == 0);
    }
    qv_rsa_free(back);
    back = NULL;
  }
  in_dir(work_dir, "key.pem", path, sizeof path);
  if (OK(qv_rsa_export_write(key, QV_FORMAT_PKCS1_PEM, NULL, 0, QV_EXPORT_UNENCRYPTED, path))) {
    char* written = read_text(path);
    CHECK(written != NULL && strncmp(written, "-----BEGIN RSA PRIVATE KEY-----\n", 32) == 0);
    free(written);
  }

  /* The key-file texts in memory, and numbers. */
  out_len = sizeof out;
  if (OK(qv_rsa_pubkey_text(pub, out, &out_len)) &&
      OK(qv_rsa_pubkey_parse((const char*)out, out_len, &other))) {
    size_t t_len = sizeof text;
    char expected[128];
    size_t e_len = sizeof expected;
    OK(qv_rsa_pubkey_fingerprint(pub, QV_FINGERPRINT_SHA256, expected, &e_len));
    OK(qv_rsa_pubkey_fingerprint(other, QV_FINGERPRINT_SHA256, text, &t_len));
    CHECK(t_len == 65 && strcmp(text, expected) == 0);
    t_len = sizeof text;
    if (OK(qv_rsa_pubkey_fingerprint(other, QV_FINGERPRINT_OPENSSH, text, &t_len))) {
      CHECK(strncmp(text, "SHA256:", 7) == 0 && t_len == 51);
    }
  }
  qv_rsa_pubkey_free(other);
  other = NULL;
  EXPECT_FAIL(qv_rsa_pubkey_parse("12", 2, &other), QV_ERROR_INVALID_KEY,
              "public key text: line 2: missing: no public exponent after the modulus");
  EXPECT_FAIL(qv_rsa_pubkey_from_numbers((const uint8_t*)"\x0c\xa1", 2, 17, &other),
              QV_ERROR_INVALID_KEY, "RSA public key: a modulus of 12 bits, outside 512..16384");

  /* Digests: 64 bytes only; a descriptor signs as the message does. */
  signature_len = sizeof signature;
  EXPECT_FAIL(qv_rsa_sign_digest(key, digest, 63, signature, &signature_len),
              QV_ERROR_INVALID_ARGUMENT,
              "RSA signing: the digest is 63 bytes, not a 64-byte SHA-512 digest");
  in_dir(work_dir, "message", path, sizeof path);
  if (write_bytes(path, kMessage, kMessageLen)) {
    FILE* f = fopen(path, "rb");
    signature_len = sizeof signature;
    again_len = sizeof again;
    OK(qv_rsa_sign(key, kMessage, kMessageLen, signature, &signature_len));
    if (CHECK(f != NULL)) {
      size_t small = 1;
      EXPECT_FAIL_PREFIX(qv_rsa_sign_fd(key, fileno(f), again, &small), QV_ERROR_BUFFER_TOO_SMALL,
                         "qv_rsa_sign_fd: output buffer too small");
      CHECK(small == 128);
      /* The size query read nothing: the whole message is still there. */
      OK(qv_rsa_sign_fd(key, fileno(f), again, &again_len));
      CHECK(again_len == 128 && memcmp(signature, again, 128) == 0);
      CHECK(fseek(f, 0, SEEK_SET) == 0);
      OK(qv_rsa_pubkey_verify_fd(pub, fileno(f), signature, signature_len));
      CHECK(fseek(f, 0, SEEK_SET) == 0);
      again[0] ^= 1;
      EXPECT_FAIL(qv_rsa_pubkey_verify_fd(pub, fileno(f), again, again_len),
                  QV_ERROR_INVALID_SIGNATURE, "RSA signature verification failed");
      fclose(f);
    }
  }
  EXPECT_FAIL(qv_des_from_bytes((const uint8_t*)"short", 5, &des), QV_ERROR_INVALID_KEY,
              "invalid Triple-DES key size 5 (want 24 bytes)");
  if (OK(qv_des_from_bytes((const uint8_t*)"0123456789abcdefghijklmn", 24, &des))) {
    uint8_t ciphered[32];
    size_t ciphered_len = sizeof ciphered;
    OK(qv_des_encrypt(des, kMessage, kMessageLen, ciphered, &ciphered_len));
  }
  /* An exclusive write refuses a file already there and leaves it as it was. */
  in_dir(work_dir, "message", path, sizeof path);
  EXPECT_FAIL_PREFIX(qv_rsa_pubkey_write_mode(pub, path, QV_WRITE_EXCLUSIVE), QV_ERROR_FILE_SYSTEM,
                     "open ");
  CHECK(qv_last_errno() == EEXIST);
  {
    char* kept = read_text(path);
    CHECK(kept != NULL && strncmp(kept, (const char*)kMessage, kMessageLen) == 0);
    free(kept);
  }
  if (des != NULL) {
    EXPECT_FAIL_PREFIX(qv_des_write_mode(des, path, QV_WRITE_EXCLUSIVE), QV_ERROR_FILE_SYSTEM,
                       "open ");
  }
  qv_des_free(des);
  qv_rsa_pubkey_free(pub);
  qv_rsa_free(key);
}

/* What a progress callback saw; it says stop at call `stop_at` (0: never). */
struct progress_log {
  int calls;
  int stop_at;
  int monotonic;
  uint64_t candidates, primes;
};

static int log_progress(void* user, uint64_t candidates, uint64_t primes) {
  struct progress_log* log = (struct progress_log*)user;
  log->monotonic = log->monotonic && candidates >= log->candidates && primes >= log->primes;
  log->candidates = candidates;
  log->primes = primes;
  return ++log->calls == log->stop_at ? QV_PROGRESS_STOP : QV_PROGRESS_CONTINUE;
}

static void test_generate_options(void) {
  qv_rsa_key* key = NULL;
  qv_rsa_pubkey* pub = NULL;
  size_t bits = 0;
  struct progress_log log = {0, 0, 1, 0, 0};
  qv_rsa_generate_options options;
  struct {
    qv_rsa_generate_options known;
    uint64_t later; /* a field of a later version */
  } larger;
  unsigned threads[] = {0, 1, 3};
  size_t i;

  /* NULL options are the defaults. */
  if (OK(qv_rsa_generate_with(512, NULL, &key)) && OK(qv_rsa_public_key(key, &pub)) &&
      OK(qv_rsa_pubkey_bits(pub, &bits))) {
    CHECK(bits == 512);
  }
  qv_rsa_pubkey_free(pub);
  qv_rsa_free(key);

  for (i = 0; i < sizeof threads / sizeof threads[0]; ++i) {
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.threads = threads[i];
    options.progress = log_progress;
    options.user = &log;
    log.calls = 0;
    log.primes = 0;
    log.candidates = 0;
    key = NULL;
    if (OK(qv_rsa_generate_with(1024, &options, &key))) {
      CHECK(key != NULL);
      OK(qv_rsa_validate(key));
    }
    CHECK(log.calls >= 2 && log.primes >= 2 && log.candidates > log.primes && log.monotonic);
    qv_rsa_free(key);
  }

  /* Stopped at the second call: the cancelled status, its message, no key, no call after. */
  log.calls = 0;
  log.stop_at = 2;
  options.threads = 2;
  key = (qv_rsa_key*)&log;
  EXPECT_FAIL(qv_rsa_generate_with(2048, &options, &key), QV_ERROR_CANCELLED,
              "RSA key generation: cancelled");
  CHECK(key == NULL);
  CHECK(log.calls == 2);

  /* Sizes: a later version's larger struct with its new field at its default is taken; set,
   * or a smaller struct, it is refused. */
  memset(&larger, 0, sizeof larger);
  larger.known.size = sizeof larger;
  if (OK(qv_rsa_generate_with(512, &larger.known, &key))) CHECK(key != NULL);
  qv_rsa_free(key);
  larger.later = 1;
  EXPECT_FAIL(qv_rsa_generate_with(512, &larger.known, &key), QV_ERROR_INVALID_ARGUMENT,
              "qv_rsa_generate_with: options of an unknown size");
  CHECK(key == NULL);
  memset(&options, 0, sizeof options);
  options.size = sizeof options - 1;
  EXPECT_FAIL(qv_rsa_generate_with(512, &options, &key), QV_ERROR_INVALID_ARGUMENT,
              "qv_rsa_generate_with: options of an unknown size");
  options.size = sizeof options;
  options.threads = 257;
  EXPECT_FAIL(qv_rsa_generate_with(512, &options, &key), QV_ERROR_INVALID_ARGUMENT,
              "RSA key generation: 257 threads are not supported: it must be 1 to 256");
  EXPECT_FAIL(qv_rsa_generate_with(511, NULL, &key), QV_ERROR_INVALID_ARGUMENT,
              "RSA key size 511 is not supported: it must be 512 to 16384 bits");
  EXPECT_FAIL(qv_rsa_generate_with(512, NULL, NULL), QV_ERROR_NULL_POINTER,
              "qv_rsa_generate_with: key is NULL");
}

struct test_case {
  const char* name;
  void (*run)(void);
};

static const struct test_case kCases[] = {
    {"version", test_version},
    {"status-codes", test_status_codes},
    {"null-arguments", test_null_arguments},
    {"des", test_des},
    {"des-errors", test_des_errors},
    {"des-sizes", test_des_sizes},
    {"rsa", test_rsa},
    {"rsa-errors", test_rsa_errors},
    {"rsa-sizes", test_rsa_sizes},
    {"equality", test_equality},
    {"threads", test_threads},
    {"formats", test_formats},
    {"generate-options", test_generate_options},
};

int main(int argc, char** argv) {
  size_t i;
  int found = 0;
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: capi_test CASE [DIR]\n");
    return 2;
  }
  if (strcmp(argv[1], "tool-files") == 0 || strcmp(argv[1], "write-files") == 0) {
    if (argc != 3) {
      fprintf(stderr, "capi_test %s: DIR missing\n", argv[1]);
      return 2;
    }
    if (argv[1][0] == 't') {
      test_tool_files(argv[2]);
    } else {
      test_write_files(argv[2]);
    }
    found = 1;
  } else {
    make_work_dir();
    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
      if (strcmp(argv[1], "all") == 0 || strcmp(argv[1], kCases[i].name) == 0) {
        kCases[i].run();
        found = 1;
      }
    }
    remove_work_dir();
  }
  if (!found) {
    fprintf(stderr, "capi_test: no case %s\n", argv[1]);
    return 2;
  }
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
