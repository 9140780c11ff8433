#pragma once
// An immutable text the size of one pointer, for records held by the
// thousand (message summaries): the bytes live in one counted heap block
// that copies share, so a list's summaries can share one block for their
// account and folder, and a copied summary shares all of its text. The empty
// text holds no block.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tw {

class Text {
 public:
  Text() noexcept = default;
  Text(std::string_view text) : block_(text.empty() ? nullptr : allocate(text.size())) {  // NOLINT: implicit
    if (block_ != nullptr) std::memcpy(bytes(block_), text.data(), text.size());
  }
  Text(const std::string& text) : Text(std::string_view(text)) {}  // NOLINT: implicit
  Text(const char* text) : Text(std::string_view(text)) {}         // NOLINT: implicit

  // A text of `size` bytes that `fill(char*)` writes in place.
  template <typename Fill>
  static Text filled(std::size_t size, Fill&& fill) {
    Text text;
    if (size == 0) return text;
    text.block_ = allocate(size);
    std::forward<Fill>(fill)(bytes(text.block_));
    return text;
  }

  Text(const Text& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->count.fetch_add(1, std::memory_order_relaxed);
  }
  Text(Text&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Text& operator=(const Text& other) noexcept {
    Text(other).swap(*this);
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    Text(std::move(other)).swap(*this);
    return *this;
  }
  ~Text() { release(); }

  void swap(Text& other) noexcept { std::swap(block_, other.block_); }

  const char* data() const noexcept { return block_ != nullptr ? bytes(block_) : ""; }
  std::size_t size() const noexcept { return block_ != nullptr ? block_->size : 0; }
  bool empty() const noexcept { return block_ == nullptr; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit
  std::string str() const { return std::string(view()); }

  // Whether the two share one block (a copy of the other, or both empty).
  bool shares(const Text& other) const noexcept { return block_ == other.block_; }

  friend bool operator==(const Text& a, const Text& b) noexcept { return a.block_ == b.block_ || a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const Text& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const Text& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(std::string a, const Text& b) { return a.append(b.view()); }
  friend std::string operator+(const Text& a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const char* a, const Text& b) { return std::string(a).append(b.view()); }

 private:
  struct Block {
    std::atomic<std::uint32_t> count;
    std::uint32_t size;
  };

  static char* bytes(Block* block) noexcept { return reinterpret_cast<char*>(block + 1); }

  static Block* allocate(std::size_t size) {
    if (size > UINT32_MAX) throw std::length_error("text too long");
    void* memory = ::operator new(sizeof(Block) + size);
    return ::new (memory) Block{{1}, static_cast<std::uint32_t>(size)};
  }

  void release() noexcept {
    if (block_ != nullptr && block_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
  }

  Block* block_ = nullptr;
};

// Also how tests print one.
std::ostream& operator<<(std::ostream& out, const Text& text);

}  // namespace tw

template <>
struct std::hash<tw::Text> {
  std::size_t operator()(const tw::Text& text) const noexcept { return std::hash<std::string_view>{}(text.view()); }
};
