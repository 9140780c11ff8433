#pragma once
// The attachment rule over either form of a response's values
// (imap/value_view.hpp); imap/body_structure.hpp and the FETCH readers use it.

#include <strings.h>

#include <string>
#include <string_view>

#include "imap/body_structure.hpp"

namespace tw::body_rules {

template <typename View>
bool text_is(const View& value, std::string_view expected) {
  std::string scratch;
  const auto text = value.text(scratch);
  if (!text || text->size() != expected.size()) return false;
  return expected.empty() || strncasecmp(text->data(), expected.data(), expected.size()) == 0;
}

// A parameter list holding "name" at a key position.
template <typename View>
bool names_a_file(const View& parameters) {
  if (!parameters.is_list()) return false;
  // Keys and values in pairs; a key without a value at the end is no key.
  for (auto it = parameters.begin(), end = parameters.end(); it != end; ++it) {
    const auto key = *it;
    if (++it == end) break;
    if (text_is(key, "name")) return true;
  }
  return false;
}

template <typename View>
bool has_inline_disposition(const View& part) {
  std::size_t i = 0;
  for (const auto item : part) {
    if (i++ < 7 || !item.is_list() || item.empty()) continue;
    if (text_is(*item.begin(), "inline")) return true;
  }
  return false;
}

// The server bounds BODYSTRUCTURE nesting (and the response parser does so
// again), so recursion over the values stays shallow.
template <typename View>
bool search(const View& value) {
  if (!value.is_list()) return false;
  const std::size_t n = value.count();
  if (n > 1) {
    auto it = value.begin();
    const auto first = *it;
    if (first.is_text()) {
      const auto second = *++it;
      if (text_is(first, "attachment") && !second.is_text()) return true;
      if (n >= 7 && text_is(first, "application") && names_a_file(*++it) && !has_inline_disposition(value)) {
        return true;
      }
    }
  }
  for (const auto item : value) {
    if (search(item)) return true;
  }
  return false;
}

template <typename View>
BodyStructureFacts facts(const View& body_structure) {
  return BodyStructureFacts{search(body_structure)};
}

}  // namespace tw::body_rules
