// SPDX-License-Identifier: Apache-2.0
#pragma once

// The wipe of the key module's own memory, and its scoped form for fixed buffers; not part of
// the installed interface.

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

#include <quorvane/utils/secure.hpp>

namespace quorvane::utils {

// Overwrites memory in a way the compiler may not elide.
void Wipe(void* data, std::size_t size) noexcept;

// Wipes memory that is not a SecureVector's (a fixed array, or the part of one in use) when
// the scope that holds the guard ends, on every way out.
class WipeOnExit {
 public:
  template <class T, std::size_t N>
    requires std::is_trivially_copyable_v<T>
  explicit WipeOnExit(std::span<T, N> memory) noexcept : bytes_(std::as_writable_bytes(memory)) {}
  template <class T, std::size_t N>
    requires std::is_trivially_copyable_v<T>
  explicit WipeOnExit(std::array<T, N>& memory) noexcept : WipeOnExit(std::span(memory)) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { Wipe(bytes_.data(), bytes_.size()); }

 private:
  std::span<std::byte> bytes_;
};

}  // namespace quorvane::utils
