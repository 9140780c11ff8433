#pragma once
// One reading interface over the two forms a response's values take: the
// built tree (ImapValue) and the scanner's flat tokens over the response's
// bytes. Readers of FETCH items are templates over it, so each rule is
// written once and both forms give the same records.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "imap/parse.hpp"

namespace tw {

// Whether `text` begins with `prefix` regardless of the case of ASCII
// letters; a byte that is not ASCII matches only itself.
inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

inline bool same_text_ignoring_case(std::string_view text, std::string_view expected) {
  return text.size() == expected.size() && starts_with_ignoring_case(text, expected);
}

// A value of the built tree. With `steal`, the tree belongs to a response the
// caller gave up, and bytes are moved out instead of copied.
class TreeValueView {
 public:
  TreeValueView(const ImapValue& value, bool steal) : value_(&value), steal_(steal) {}

  bool is_list() const { return value_->list() != nullptr; }
  bool is_text() const { return value_->atom() != nullptr || value_->str() != nullptr; }
  bool is_atom() const { return value_->atom() != nullptr; }
  // An atom's text or a string's bytes; `scratch` is unused here.
  std::optional<std::string_view> text(std::string& /*scratch*/) const {
    if (const auto* atom = value_->atom()) return std::string_view(*atom);
    if (const auto* str = value_->str()) return str->view();
    return std::nullopt;
  }
  // Whether the value is an atom or string whose text is `expected`
  // regardless of ASCII case.
  bool text_is(std::string_view expected) const {
    std::string scratch;
    const auto text = this->text(scratch);
    return text && same_text_ignoring_case(*text, expected);
  }
  // A string's bytes (only for a string).
  ImapBytes bytes() const {
    // ImapValue offers only const access; the value is ours when stealing.
    auto& str = const_cast<ImapBytes&>(*value_->str());
    return steal_ ? std::move(str) : str;
  }

  bool empty() const { return value_->list()->empty(); }
  class Iterator {
   public:
    Iterator(const ImapValue* at, bool steal) : at_(at), steal_(steal) {}
    TreeValueView operator*() const { return TreeValueView(*at_, steal_); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const ImapValue* at_;
    bool steal_;
  };
  // A list's items (only for a list).
  Iterator begin() const { return Iterator(value_->list()->data(), steal_); }
  Iterator end() const { return Iterator(value_->list()->data() + value_->list()->size(), steal_); }

 private:
  const ImapValue* value_;
  bool steal_;
};

// The scanned values of one response: its bytes, its tokens and, when the
// bytes lie in a shared buffer, that buffer for large literals to slice.
struct ImapScan {
  std::string_view bytes;
  const ImapToken* tokens = nullptr;
  const std::shared_ptr<const std::string>* buffer = nullptr;
};

class TokenView {
 public:
  TokenView(const ImapScan& scan, std::uint32_t index) : scan_(&scan), index_(index) {}

  bool is_list() const { return token().kind() == ImapToken::list; }
  bool is_atom() const { return token().kind() == ImapToken::atom; }
  bool is_text() const { return token().kind() != ImapToken::nil && !is_list(); }
  // The atom's bytes as they came (the tree holds them as text, which no
  // reader's comparison can tell apart), or a string's bytes with escapes
  // removed into `scratch`.
  std::optional<std::string_view> text(std::string& scratch) const {
    const auto t = token();
    if (t.kind() == ImapToken::nil || t.kind() == ImapToken::list) return std::nullopt;
    const auto raw = token_bytes(scan_->bytes, t);
    if (t.kind() != ImapToken::escaped) return raw;
    scratch.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && ++i == raw.size()) break;
      scratch.push_back(raw[i]);
    }
    return std::string_view(scratch);
  }
  // As TreeValueView::text_is, for an `expected` without spaces, brackets,
  // parentheses, quotes, backslashes or line ends: its match at the start of
  // an atom or plain quoted string is the whole value exactly when the byte
  // after it ends the value, so the value's end is not looked for.
  bool text_is(std::string_view expected) const {
    const auto t = token();
    if (t.kind() != ImapToken::atom && t.kind() != ImapToken::quoted) {
      std::string scratch;
      const auto text = this->text(scratch);
      return text && same_text_ignoring_case(*text, expected);
    }
    // The byte after the match is looked at first: it rejects most values
    // at once, as a size compare would.
    const auto bytes = scan_->bytes;
    const std::size_t after = t.start() + expected.size();
    if (after > bytes.size()) return false;
    if (after < bytes.size()) {
      const char c = bytes[after];
      const bool ends = t.kind() == ImapToken::quoted
                            ? c == '"'
                            : c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n';
      if (!ends) return false;
    }
    return starts_with_ignoring_case(bytes.substr(t.start()), expected);
  }
  // A string's bytes as the tree would hold them.
  ImapBytes bytes() const {
    const auto t = token();
    const auto raw = token_bytes(scan_->bytes, t);
    if (t.kind() == ImapToken::literal && scan_->buffer != nullptr && *scan_->buffer && raw.size() >= SLICE_MIN_BYTES) {
      return ImapBytes(*scan_->buffer, raw);
    }
    std::string scratch;
    return ImapBytes(std::string(*text(scratch)));
  }

  bool empty() const { return token().next(index_) == index_ + 1; }
  class Iterator {
   public:
    Iterator(const ImapScan& scan, std::uint32_t index) : scan_(&scan), index_(index) {}
    TokenView operator*() const { return TokenView(*scan_, index_); }
    Iterator& operator++() {
      index_ = scan_->tokens[index_].next(index_);
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const ImapScan* scan_;
    std::uint32_t index_;
  };
  Iterator begin() const { return Iterator(*scan_, index_ + 1); }
  Iterator end() const { return Iterator(*scan_, token().next(index_)); }

 private:
  const ImapToken& token() const { return scan_->tokens[index_]; }

  const ImapScan* scan_;
  std::uint32_t index_;
};

}  // namespace tw
