#include "records/text.hpp"

#include <ostream>

namespace tw {

void Text::pack(std::span<Text* const> texts) {
  // Every header stays aligned for its count.
  constexpr std::size_t align = alignof(Block);
  const auto room = [](std::size_t size) { return (sizeof(Block) + size + align - 1) / align * align; };
  std::size_t total = 0;
  std::uint32_t count = 0;
  for (const Text* text : texts) {
    if (text->empty()) continue;
    total += room(text->size());
    ++count;
  }
  if (count < 2) return;
  if (total > MAX_SIZE) throw std::length_error("texts too long");
  char* memory = static_cast<char*>(::operator new(total));
  std::size_t at = 0;
  for (Text* text : texts) {
    if (text->empty()) continue;
    const auto size = static_cast<std::uint32_t>(text->size());
    Block* block = at == 0 ? ::new (memory) Block{size, {count}}
                           : ::new (memory + at) Block{size | PACKED, {static_cast<std::uint32_t>(at)}};
    std::memcpy(bytes(block), text->data(), size);
    at += room(size);
    Text packed;
    packed.block_ = block;
    text->swap(packed);
  }
}

std::ostream& operator<<(std::ostream& out, const Text& text) {
  // Quoted like a std::string in a test's failure message.
  return out << '"' << text.view() << '"';
}

}  // namespace tw
