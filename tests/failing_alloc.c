// SPDX-License-Identifier: Apache-2.0
// Preloaded into the tool by the out-of-memory tests: the QUORVANE_FAIL_ALLOCATION-th call of
// the C allocators fails, and every later one too unless QUORVANE_FAIL_ONCE is set. Calls are
// counted from the tool's first call into OpenSSL, at the start of main: what the C++ run-time
// allocates before (the pool that lets an exception be thrown when memory is gone) is left
// alone. A run that never reached that call says so on standard error at exit, so that a sweep
// knows its end.

// glibc's own names for its allocators, which these stand in front of.
// NOLINTBEGIN(bugprone-reserved-identifier)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
// NOLINTEND(bugprone-reserved-identifier)

static long failAt = -1;  // 0: not set
static int once;
static long calls;
static int armed;

static int failing(void) {
  if (failAt < 0) {
    const char* at = getenv("QUORVANE_FAIL_ALLOCATION");
    failAt = at != NULL ? atol(at) : 0;
    once = getenv("QUORVANE_FAIL_ONCE") != NULL;
  }
  if (failAt == 0 || !armed) return 0;
  ++calls;
  if (calls == failAt || (!once && calls > failAt)) {
    errno = ENOMEM;
    return 1;
  }
  return 0;
}

void* malloc(size_t size) {
  return failing() ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  return failing() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  return failing() ? NULL : __libc_realloc(old, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  return failing() ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (failing()) return ENOMEM;
  void* block = __libc_memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *out = block;
  return 0;
}

int OPENSSL_init_crypto(uint64_t options, const void* settings) {
  int (*next)(uint64_t, const void*) =
      (int (*)(uint64_t, const void*))dlsym(RTLD_NEXT, "OPENSSL_init_crypto");
  armed = 1;
  return next(options, settings);
}

__attribute__((destructor)) static void report(void) {
  static const char kNotReached[] = "allocation not reached\n";
  if (failAt > 0 && calls < failAt) (void)!write(STDERR_FILENO, kNotReached, strlen(kNotReached));
}
