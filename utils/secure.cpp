// SPDX-License-Identifier: Apache-2.0
#include <quorvane/utils/secure.hpp>

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <new>

#include <quorvane/utils/secure_internal.hpp>

namespace quorvane::utils {

void Wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) {
    OPENSSL_cleanse(data, size);
  }
}

namespace {

std::size_t pageSize() noexcept {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Secrets live in pages of their own (whole pages, from the page-aligned operator new, so that
// a program's allocator sees them), which a core dump leaves out and which are locked in memory
// while the limit on locked memory allows: past it, or where locking is not allowed at all
// (containers), they are only left out of dumps.
void* mapSecretPages(std::size_t size) noexcept {
  void* pages = ::operator new(size, std::align_val_t{pageSize()}, std::nothrow);
  if (pages == nullptr) return nullptr;
  (void)::madvise(pages, size, MADV_DONTDUMP);
  (void)::mlock(pages, size);
  return pages;
}

// Gives pages from mapSecretPages back, dumped and swapped again like any other memory.
void unmapSecretPages(void* pages, std::size_t size) noexcept {
  (void)::munlock(pages, size);
  (void)::madvise(pages, size, MADV_DODUMP);
  ::operator delete(pages, std::align_val_t{pageSize()});
}

std::size_t roundToPages(std::size_t size) noexcept {
  const std::size_t page = pageSize();
  return size <= SIZE_MAX - page ? (size + page - 1) / page * page : 0;
}

// Small blocks come from size classes of 32 to 4096 bytes, carved from 64 KiB runs of secret
// pages that are kept for the process's life: key bytes, digits and short texts, many of them,
// each far smaller than a page. Larger blocks get pages of their own and give them back.
constexpr std::size_t kSmallest = 32;
constexpr std::size_t kLargest = 4096;
constexpr std::size_t kClasses = std::countr_zero(kLargest) - std::countr_zero(kSmallest) + 1;
constexpr std::size_t kRun = std::size_t{64} << 10;

struct FreeBlock {
  FreeBlock* next;
};

class Pool {
 public:
  constexpr Pool() noexcept = default;

  void* Allocate(std::size_t size) noexcept {
    const std::size_t c = classOf(size);
    const std::lock_guard lock(mutex_);
    if (free_[c] == nullptr && !carve(c)) return nullptr;
    FreeBlock* block = free_[c];
    free_[c] = block->next;
    block->next = nullptr;
    return block;
  }

  void Release(void* data, std::size_t size) noexcept {
    const std::size_t c = classOf(size);
    auto* block = static_cast<FreeBlock*>(data);
    const std::lock_guard lock(mutex_);
    block->next = free_[c];
    free_[c] = block;
  }

 private:
  static std::size_t classOf(std::size_t size) noexcept {
    return static_cast<std::size_t>(std::countr_zero(std::bit_ceil(std::max(size, kSmallest)))) -
           std::countr_zero(kSmallest);
  }

  bool carve(std::size_t c) noexcept {
    auto* run = static_cast<std::byte*>(mapSecretPages(kRun));
    if (run == nullptr) return false;
    const std::size_t size = kSmallest << c;
    for (std::size_t offset = kRun; offset >= size; offset -= size) {
      auto* block = reinterpret_cast<FreeBlock*>(run + offset - size);
      block->next = free_[c];
      free_[c] = block;
    }
    return true;
  }

  std::mutex mutex_;
  std::array<FreeBlock*, kClasses> free_{};
};

// Made before any code runs and never torn down (nothing in it needs it): blocks may be
// released by static destructors that run late.
constinit Pool thePool;

}  // namespace

void* WipingAllocatorBase::AllocateBlock(std::size_t size) {
  void* block = nullptr;
  if (size <= kLargest) {
    block = thePool.Allocate(size);
  } else if (const std::size_t mapped = roundToPages(size); mapped != 0) {
    block = mapSecretPages(mapped);
  }
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void WipingAllocatorBase::ReleaseBlock(void* data, std::size_t size) noexcept {
  if (data == nullptr) return;
  Wipe(data, size);
  if (size <= kLargest) {
    thePool.Release(data, size);
  } else {
    unmapSecretPages(data, roundToPages(size));
  }
}

void WipingAllocatorBase::WipeBlock(void* data, std::size_t size) noexcept {
  Wipe(data, size);
}

}  // namespace quorvane::utils
