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
#include <optional>
#include <span>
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

  Text(const Text& other) noexcept : block_(other.block_) { retain(); }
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
  std::size_t size() const noexcept { return block_ != nullptr ? block_->size & ~PACKED : 0; }
  bool empty() const noexcept { return block_ == nullptr; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit
  std::string str() const { return std::string(view()); }

  // Moves the texts into one block that they share from then on: one heap
  // block for a record's texts instead of one each, and one copy of a text
  // that is there twice. Empty texts stay empty, and texts whose block holds
  // other copies or texts stay where they are.
  static void pack(std::span<Text* const> texts);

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
  // A text's block starts with its header. A packed text's header sits
  // inside the block of the pack's first text, which alone counts the
  // copies of all of them.
  struct Block {
    std::uint32_t size;                // with PACKED set: a later text of a pack
    std::atomic<std::uint32_t> word;   // the count, or for PACKED the distance back to the first
  };
  static constexpr std::uint32_t PACKED = 0x8000'0000u;
  static constexpr std::size_t MAX_SIZE = PACKED - 1;

  static char* bytes(Block* block) noexcept { return reinterpret_cast<char*>(block + 1); }

  static Block* allocate(std::size_t size) {
    if (size > MAX_SIZE) throw std::length_error("text too long");
    void* memory = ::operator new(sizeof(Block) + size);
    return ::new (memory) Block{static_cast<std::uint32_t>(size), {1}};
  }

  // Whether the text has a block of its own that no other text shares.
  bool alone() const noexcept {
    return block_ != nullptr && (block_->size & PACKED) == 0 && block_->word.load(std::memory_order_relaxed) == 1;
  }

  Block* owner() const noexcept {
    if ((block_->size & PACKED) == 0) return block_;
    return reinterpret_cast<Block*>(reinterpret_cast<char*>(block_) - block_->word.load(std::memory_order_relaxed));
  }

  void retain() const noexcept {
    if (block_ != nullptr) owner()->word.fetch_add(1, std::memory_order_relaxed);
  }

  void release() noexcept {
    if (block_ == nullptr) return;
    Block* first = owner();
    // The last holder may free without the atomic step: no one else holds
    // the block to copy it meanwhile.
    if (first->word.load(std::memory_order_acquire) == 1 || first->word.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      ::operator delete(first);
    }
  }

  // The mark of an OptionalText that holds no text: no text has this block.
  static Block* absent() noexcept { return &absent_; }
  static inline Block absent_{0, {0}};

  friend class OptionalText;

  Block* block_ = nullptr;
};

// A Text or none, in the one pointer of a Text (std::optional<Text> takes
// two, which thousands of summaries with three each feel): none is a block
// address that no text has. Answers like a std::optional<Text>; a moved-from
// one that held a text holds the empty text.
class OptionalText {
 public:
  using value_type = Text;

  OptionalText() noexcept { text_.block_ = Text::absent(); }
  OptionalText(std::nullopt_t) noexcept : OptionalText() {}           // NOLINT: implicit
  OptionalText(Text text) noexcept : text_(std::move(text)) {}        // NOLINT: implicit
  OptionalText(std::string_view text) : text_(text) {}                // NOLINT: implicit
  OptionalText(const std::string& text) : text_(text) {}              // NOLINT: implicit
  OptionalText(const char* text) : text_(text) {}                     // NOLINT: implicit
  OptionalText(const std::optional<std::string>& text) : OptionalText() {  // NOLINT: implicit
    if (text) text_ = Text(*text);
  }

  OptionalText(const OptionalText& other) noexcept {
    text_.block_ = other.text_.block_;
    if (has_value()) text_.retain();
  }
  OptionalText(OptionalText&& other) noexcept {
    text_.block_ = other.text_.block_;
    if (has_value()) other.text_.block_ = nullptr;
  }
  OptionalText& operator=(OptionalText other) noexcept {
    std::swap(text_.block_, other.text_.block_);
    return *this;
  }
  ~OptionalText() {
    if (!has_value()) text_.block_ = nullptr;
  }

  bool has_value() const noexcept { return text_.block_ != Text::absent(); }
  explicit operator bool() const noexcept { return has_value(); }

  const Text& operator*() const noexcept { return text_; }
  Text& operator*() noexcept { return text_; }
  const Text* operator->() const noexcept { return &text_; }
  Text* operator->() noexcept { return &text_; }
  const Text& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return text_;
  }
  Text value_or(Text fallback) const { return has_value() ? text_ : std::move(fallback); }

  void reset() noexcept { *this = OptionalText(); }
  template <typename... Args>
  Text& emplace(Args&&... args) {
    *this = OptionalText(Text(std::forward<Args>(args)...));
    return text_;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
    return a.has_value() == b.has_value() && (!a.has_value() || a.text_ == b.text_);
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const OptionalText& a, const Text& b) noexcept { return a.has_value() && a.text_ == b; }
  friend bool operator==(const OptionalText& a, std::string_view b) noexcept { return a.has_value() && a.text_ == b; }
  friend bool operator==(const OptionalText& a, const std::string& b) noexcept {
    return a.has_value() && a.text_ == b;
  }
  friend bool operator==(const OptionalText& a, const char* b) noexcept { return a.has_value() && a.text_ == b; }

 private:
  Text text_;
};

static_assert(sizeof(OptionalText) == sizeof(Text));

// Texts that recur while many records are read (the addresses and names of
// a folder's summaries), so that the records share them. A fixed number of
// slots: a text takes the slot of its hash, in place of the one there.
class TextCache {
 public:
  // The cached text equal to `text`, or a new one that the cache keeps.
  Text get(std::string_view text) {
    Text& slot = slots_[slot_of(text)];
    if (slot.size() != text.size() || slot.view() != text) slot = Text(text);
    return slot;
  }

 private:
  static constexpr std::size_t SLOTS = 1024;

  // A quick hash for a slot: the length and the first and last eight bytes,
  // where addresses and names of one folder differ. A text that meets
  // another in its slot only costs a block.
  static std::size_t slot_of(std::string_view text) noexcept {
    std::uint64_t h = text.size() * 0x9E3779B97F4A7C15ull;
    if (text.size() >= 8) {
      std::uint64_t first, last;
      std::memcpy(&first, text.data(), 8);
      std::memcpy(&last, text.data() + text.size() - 8, 8);
      h = (h ^ first) * 0xFF51AFD7ED558CCDull;
      h ^= last;
    } else {
      for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    }
    h = (h ^ (h >> 29)) * 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::size_t>(h ^ (h >> 32)) % SLOTS;
  }
  Text slots_[SLOTS];
};

// Also how tests print one.
std::ostream& operator<<(std::ostream& out, const Text& text);
std::ostream& operator<<(std::ostream& out, const OptionalText& text);

}  // namespace tw

template <>
struct std::hash<tw::Text> {
  std::size_t operator()(const tw::Text& text) const noexcept { return std::hash<std::string_view>{}(text.view()); }
};
