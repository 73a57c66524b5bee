// SPDX-License-Identifier: Apache-2.0
#pragma once

// Marks for the constant-time check: in a build with QUORVANE_CT_CHECK, run under valgrind's
// memcheck, bytes marked secret count as undefined, so that memcheck reports every branch and
// every memory index that depends on them. A value derived from secrets that may be public is
// declassified where the code says why. In any other build the marks are no code at all.

#include <cstddef>

#ifdef QUORVANE_CT_CHECK
#include <valgrind/memcheck.h>
#endif

namespace quorvane::ct {

// The `size` bytes at `data` are secret from here on.
inline void Secret([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t size) noexcept {
#ifdef QUORVANE_CT_CHECK
  (void)VALGRIND_MAKE_MEM_UNDEFINED(data, size);
#endif
}

// The `size` bytes at `data` may be known: the caller says why.
inline void Public([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t size) noexcept {
#ifdef QUORVANE_CT_CHECK
  (void)VALGRIND_MAKE_MEM_DEFINED(data, size);
#endif
}

// `value`, which may be known: the caller says why.
template <class T>
[[nodiscard]] T Public(T value) noexcept {
  Public(static_cast<const void*>(&value), sizeof value);
  return value;
}

}  // namespace quorvane::ct
