// SPDX-License-Identifier: Apache-2.0
// The program's operator new and delete, replaced so that a test can make allocations fail.
// A program links failing_new.cpp and defines the hook. Clang's sanitizers bring their own
// operator new, so their builds (QUORVANE_SANITIZER_NEW) go without.
#pragma once

#include <cstddef>

namespace quorvane::test {

// Whether the allocation of `size` bytes about to be made on this thread fails.
bool AllocationFails(std::size_t size) noexcept;

}  // namespace quorvane::test
