// SPDX-License-Identifier: Apache-2.0
#pragma once

/// Marks the library's public API: in a shared build, the only symbols it exports. Everything
/// else is compiled with hidden visibility.
#define QUORVANE_EXPORT __attribute__((visibility("default")))
