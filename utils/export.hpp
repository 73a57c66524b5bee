// SPDX-License-Identifier: Apache-2.0
#pragma once

/// Marks the library's public API: in a shared build, the only symbols it exports. Everything
/// else is compiled with hidden visibility. A static library exports nothing, so that a shared
/// object linking it does not export the library again: its own objects define
/// QUORVANE_BUILDING_STATIC, and the static library's users QUORVANE_STATIC.
#if defined(QUORVANE_STATIC) || defined(QUORVANE_BUILDING_STATIC)
#define QUORVANE_EXPORT
#else
#define QUORVANE_EXPORT __attribute__((visibility("default")))
#endif
