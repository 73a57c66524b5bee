// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include <quorvane/utils/export.hpp>

namespace quorvane::utils {

/// What every WipingAllocator shares: memory kept out of core dumps and, where the limit on
/// locked memory allows, out of swap, and the wipe itself, which no compiler may elide. It is
/// the allocators' own, not a general-purpose tool.
class QUORVANE_EXPORT WipingAllocatorBase {
 protected:
  /// `size` bytes (at least 1), aligned for any type; throws std::bad_alloc when there is no
  /// memory.
  [[nodiscard]] static void* AllocateBlock(std::size_t size);
  /// Wipes the `size` bytes at `data`, a block from AllocateBlock(size), and gives it back.
  static void ReleaseBlock(void* data, std::size_t size) noexcept;
  /// Overwrites the `size` bytes at `data` (which may be null when `size` is 0).
  static void WipeBlock(void* data, std::size_t size) noexcept;
};

/// Wipes every block before handing it back, reallocations included. Its memory is never
/// written to a core dump, and is locked in memory where the limit allows (quietly not, where
/// it does not).
template <class T>
struct WipingAllocator : WipingAllocatorBase {
  /// What it allocates.
  using value_type = T;
  /// A stateless allocator.
  WipingAllocator() noexcept = default;
  /// Rebinding, as allocators do.
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  /// Memory for `n` objects.
  [[nodiscard]] T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateBlock(n * sizeof(T)));
  }
  /// Wipes the block, then gives it back.
  void deallocate(T* p, std::size_t n) noexcept { ReleaseBlock(p, n * sizeof(T)); }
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

/// Text that may hold secrets, such as the decimal digits of a private number. Its characters
/// live in wiping memory only: there is no short-text buffer inside the object, so a move or
/// the end of its life leaves no copy behind. It reads as a std::string_view; a std::string
/// made from it is a copy that nothing wipes.
class SecureString {
 public:
  /// What it holds.
  using value_type = char;
  /// Empty.
  SecureString() noexcept = default;
  /// A copy of `text`.
  explicit SecureString(std::string_view text) : chars_(text.begin(), text.end()) {}

  /// The characters.
  [[nodiscard]] std::string_view view() const noexcept { return {chars_.data(), chars_.size()}; }
  /// The characters, wherever a view is taken.
  operator std::string_view() const noexcept { return view(); }
  /// The first character; not followed by a null character.
  [[nodiscard]] const char* data() const noexcept { return chars_.data(); }
  /// The number of characters.
  [[nodiscard]] std::size_t size() const noexcept { return chars_.size(); }
  /// No characters.
  [[nodiscard]] bool empty() const noexcept { return chars_.empty(); }
  /// Room for `capacity` characters, so that appending up to there copies nothing.
  void reserve(std::size_t capacity) { chars_.reserve(capacity); }

  /// Appends one character.
  void push_back(char c) { chars_.push_back(c); }
  /// Appends `text`.
  SecureString& operator+=(std::string_view text) {
    chars_.insert(chars_.end(), text.begin(), text.end());
    return *this;
  }
  /// `left` followed by `right`.
  friend SecureString operator+(SecureString left, std::string_view right) {
    left += right;
    return left;
  }
  /// The same characters. Not constant-time: compare no secrets with it.
  friend bool operator==(const SecureString& a, const SecureString& b) noexcept {
    return a.view() == b.view();
  }
  /// The same characters. Not constant-time: compare no secrets with it.
  friend bool operator==(const SecureString& a, std::string_view b) noexcept {
    return a.view() == b;
  }

 private:
  std::vector<char, WipingAllocator<char>> chars_;  ///< wiped on every reallocation and at the end
};

}  // namespace quorvane::utils
