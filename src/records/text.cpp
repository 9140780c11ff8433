#include "records/text.hpp"

#include <algorithm>
#include <ostream>

namespace tw {

void Text::pack(std::span<Text* const> texts) {
  // Every header stays aligned for its count.
  constexpr std::size_t align = alignof(Block);
  const auto room = [](std::size_t size) { return (sizeof(Block) + size + align - 1) / align * align; };
  // A text met earlier among those packed takes that one's place in the
  // block; `packed(j)` tells those.
  const auto earlier = [&texts](std::size_t i, auto packed) -> std::size_t {
    for (std::size_t j = 0; j < i; ++j) {
      if (packed(j) && texts[j]->view() == texts[i]->view()) return j;
    }
    return i;
  };
  // Which texts go into the block, decided before any moves (a moved text
  // may leave another alone). Past the 64th, texts stay where they are.
  const std::size_t n = std::min<std::size_t>(texts.size(), 64);
  std::uint64_t chosen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (texts[i]->alone()) chosen |= std::uint64_t{1} << i;
  }
  const auto alone = [chosen](std::size_t j) { return (chosen >> j) & 1; };
  std::size_t total = 0;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!alone(i)) continue;
    if (earlier(i, alone) == i) total += room(texts[i]->size());
    ++count;
  }
  if (count < 2) return;
  if (total > MAX_SIZE) throw std::length_error("texts too long");
  char* memory = static_cast<char*>(::operator new(total));
  std::size_t at = 0;
  const auto in_pack = alone;
  for (std::size_t i = 0; i < n; ++i) {
    if (!alone(i)) continue;
    Text* text = texts[i];
    Text packed;
    if (const std::size_t j = earlier(i, in_pack); j != i) {
      // Its block is the pack by now; the count already holds this one.
      packed.block_ = texts[j]->block_;
    } else {
      const auto size = static_cast<std::uint32_t>(text->size());
      packed.block_ = at == 0 ? ::new (memory) Block{size, {count}}
                              : ::new (memory + at) Block{size | PACKED, {static_cast<std::uint32_t>(at)}};
      std::memcpy(bytes(packed.block_), text->data(), size);
      at += room(size);
    }
    text->swap(packed);
  }
}

std::ostream& operator<<(std::ostream& out, const Text& text) {
  // Quoted like a std::string in a test's failure message.
  return out << '"' << text.view() << '"';
}

std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
  if (!text) return out << "nullopt";
  return out << *text;
}

}  // namespace tw
