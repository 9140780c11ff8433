#pragma once
// A list the size of one pointer, for short lists in records held by the
// thousand (a summary's recipients and references): one counted heap block
// holds the length and the elements, exactly as many as there are, and an
// empty list holds none. Copies share the block (the summaries of a folder
// mostly have the same To); changing a shared list first gives it a block of
// its own. Adding an element moves the list to a new block, which suits lists
// that are built once.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tw {

template <typename T>
class CompactList {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  static_assert(alignof(T) <= alignof(std::max_align_t));

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  CompactList() noexcept = default;
  CompactList(std::initializer_list<T> items) : CompactList(items.begin(), items.end()) {}
  CompactList(const std::vector<T>& items) : CompactList(items.begin(), items.end()) {}  // NOLINT: implicit
  CompactList(std::vector<T>&& items)                                                   // NOLINT: implicit
      : CompactList(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())) {}
  template <typename It>
  CompactList(It first, It last) {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    if (n == 0) return;
    Header* block = allocate(n);
    try {
      std::uninitialized_copy(first, last, elements(block));
    } catch (...) {
      ::operator delete(block);
      throw;
    }
    block_ = block;
  }

  // The elements of `head` and then of `tail`, moved.
  static CompactList moved(std::span<T> head, std::span<T> tail) {
    CompactList list;
    const std::size_t n = head.size() + tail.size();
    if (n == 0) return list;
    Header* block = allocate(n);
    std::uninitialized_move(tail.begin(), tail.end(), std::uninitialized_move(head.begin(), head.end(), elements(block)));
    list.block_ = block;
    return list;
  }

  CompactList(const CompactList& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->count.fetch_add(1, std::memory_order_relaxed);
  }
  CompactList(CompactList&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CompactList& operator=(const CompactList& other) noexcept {
    CompactList(other).swap(*this);
    return *this;
  }
  CompactList& operator=(CompactList&& other) noexcept {
    CompactList(std::move(other)).swap(*this);
    return *this;
  }
  ~CompactList() { clear(); }

  void swap(CompactList& other) noexcept { std::swap(block_, other.block_); }

  std::size_t size() const noexcept { return block_ != nullptr ? block_->size : 0; }
  bool empty() const noexcept { return block_ == nullptr; }
  T* data() {
    own();
    return block_ != nullptr ? elements(block_) : nullptr;
  }
  const T* data() const noexcept { return block_ != nullptr ? elements(block_) : nullptr; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size(); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T& front() { return *begin(); }
  const T& front() const noexcept { return *begin(); }
  T& back() { return end()[-1]; }
  const T& back() const noexcept { return end()[-1]; }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    const std::size_t n = size();
    Header* block = allocate(n + 1);
    T* added;
    try {
      // Made before the others move: `args` may refer to one of them.
      added = ::new (elements(block) + n) T(std::forward<Args>(args)...);
    } catch (...) {
      ::operator delete(block);
      throw;
    }
    if (block_ != nullptr) {
      const T* old = elements(block_);
      if (block_->count.load(std::memory_order_acquire) == 1) {
        std::uninitialized_move(elements(block_), elements(block_) + n, elements(block));
      } else {
        try {
          std::uninitialized_copy(old, old + n, elements(block));
        } catch (...) {
          added->~T();
          ::operator delete(block);
          throw;
        }
      }
      clear();
    }
    block_ = block;
    return *added;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }

  void clear() noexcept {
    Header* block = std::exchange(block_, nullptr);
    if (block == nullptr) return;
    // The last holder may free without the atomic step: no one else holds
    // the block to copy it meanwhile.
    if (block->count.load(std::memory_order_acquire) != 1 && block->count.fetch_sub(1, std::memory_order_acq_rel) != 1) {
      return;
    }
    std::destroy(elements(block), elements(block) + block->size);
    ::operator delete(block);
  }

  // Whether the list has elements in a block that no other list shares.
  bool alone() const noexcept { return block_ != nullptr && block_->count.load(std::memory_order_acquire) == 1; }

  // Whether the two share one block (a copy of the other, or both empty).
  bool shares(const CompactList& other) const noexcept { return block_ == other.block_; }

  friend bool operator==(const CompactList& a, const CompactList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const CompactList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  struct alignas(T) Header {
    std::atomic<std::uint32_t> count;
    std::uint32_t size;
  };

  // Before a change: a block that others share is copied first.
  void own() {
    if (block_ != nullptr && block_->count.load(std::memory_order_acquire) != 1) {
      CompactList(elements(block_), elements(block_) + block_->size).swap(*this);
    }
  }

  static T* elements(Header* block) noexcept { return reinterpret_cast<T*>(block + 1); }

  static Header* allocate(std::size_t n) {
    if (n > UINT32_MAX) throw std::length_error("list too long");
    void* memory = ::operator new(sizeof(Header) + n * sizeof(T));
    return ::new (memory) Header{{1}, static_cast<std::uint32_t>(n)};
  }

  Header* block_ = nullptr;
};

}  // namespace tw
