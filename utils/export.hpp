// SPDX-License-Identifier: Apache-2.0
#pragma once

/// Marks the library's public API: in a shared build, the only symbols it exports. Everything
/// else is compiled with hidden visibility. The static library and its users define
/// QUORVANE_STATIC: it exports nothing, so a shared object built on it does not pass it on.
#if defined(QUORVANE_STATIC)
#define QUORVANE_EXPORT
#else
#define QUORVANE_EXPORT __attribute__((visibility("default")))
#endif
