#pragma once
// A list the size of one pointer, for short lists in records held by the
// thousand (a summary's recipients and references): one heap block holds the
// length and the elements, exactly as many as there are, and an empty list
// holds none. Adding an element moves the list to a new block, which suits
// lists that are built once.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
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

  CompactList(const CompactList& other) : CompactList(other.begin(), other.end()) {}
  CompactList(CompactList&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CompactList& operator=(const CompactList& other) {
    if (this != &other) CompactList(other).swap(*this);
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
  T* data() noexcept { return block_ != nullptr ? elements(block_) : nullptr; }
  const T* data() const noexcept { return block_ != nullptr ? elements(block_) : nullptr; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size(); }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size(); }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T& front() noexcept { return *begin(); }
  const T& front() const noexcept { return *begin(); }
  T& back() noexcept { return end()[-1]; }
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
      std::uninitialized_move(begin(), end(), elements(block));
      clear();
    }
    block_ = block;
    return *added;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }

  void clear() noexcept {
    if (block_ == nullptr) return;
    std::destroy(begin(), end());
    ::operator delete(block_);
    block_ = nullptr;
  }

  friend bool operator==(const CompactList& a, const CompactList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const CompactList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  struct alignas(T) Header {
    std::size_t size;
  };

  static T* elements(Header* block) noexcept { return reinterpret_cast<T*>(block + 1); }

  static Header* allocate(std::size_t n) {
    void* memory = ::operator new(sizeof(Header) + n * sizeof(T));
    return ::new (memory) Header{n};
  }

  Header* block_ = nullptr;
};

}  // namespace tw
