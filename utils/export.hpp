// SPDX-License-Identifier: Apache-2.0
#pragma once

/// Marks the library's public API: in a shared build, the only symbols it exports. Everything
/// else is compiled with hidden visibility. The library's own objects for its static archive
/// (QUORVANE_BUILDING_STATIC) mark nothing, so that a shared object linking the archive does not
/// export the library again; users always see the default visibility, which suits both.
#if defined(QUORVANE_BUILDING_STATIC)
#define QUORVANE_EXPORT
#else
#define QUORVANE_EXPORT __attribute__((visibility("default")))
#endif
