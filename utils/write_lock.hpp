// SPDX-License-Identifier: Apache-2.0
#pragma once

// The turns that writers of one set of key files take; not installed.

#include <quorvane/utils/utils_internal.hpp>
#include <quorvane/utils/write_place.hpp>

namespace quorvane::utils::detail {

// Opens the first file of a set as OpenChecked does and holds its lock, on the file that is
// still at its path once locked. Writers of one set take turns on an open file description lock
// on that file, which only a descriptor open for writing can take: someone who may merely read
// the file or its directory cannot hold a write up. A read lock in the way is such a reader's,
// and is passed by. Waits at most 10 s ("lock PATH: Resource temporarily unavailable").
[[nodiscard]] Result<Opened> OpenLocked(const FileWrite& file);

}  // namespace quorvane::utils::detail
