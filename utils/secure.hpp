// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <quorvane/utils/export.hpp>

namespace quorvane::utils {

/// Overwrites memory in a way the compiler may not elide.
QUORVANE_EXPORT void Wipe(void* data, std::size_t size) noexcept;

/// Wipes every block before handing it back, reallocations included.
template <class T>
struct WipingAllocator {
  /// What it allocates.
  using value_type = T;
  /// A stateless allocator.
  WipingAllocator() noexcept = default;
  /// Rebinding, as allocators do.
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  /// Memory for `n` objects, from the standard allocator.
  [[nodiscard]] T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  /// Wipes the block, then gives it back.
  void deallocate(T* p, std::size_t n) noexcept {
    Wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  /// Any two are interchangeable.
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

/// A buffer that may hold secrets, wiped whenever its memory is given back.
template <class T>
using SecureVector = std::vector<T, WipingAllocator<T>>;

/// Bytes that may hold secrets: key material, clear text, private numbers.
using SecureBytes = SecureVector<std::uint8_t>;

}  // namespace quorvane::utils
