#pragma once
// The attachment rule over either form of a response's values
// (imap/value_view.hpp); imap/body_structure.hpp and the FETCH readers use it.

#include <cstddef>
#include <string>
#include <string_view>

#include "imap/body_structure.hpp"
#include "imap/value_view.hpp"

namespace tw::body_rules {

// "name", or a form of it from RFC 2231: a file name with a charset or cut
// into sections reaches the list as "name*" (Dovecot joins the sections) or
// as the sections themselves, "name*0*", "name*1".
inline bool is_name_key(std::string_view key) {
  if (!starts_with_ignoring_case(key, "name")) return false;
  key.remove_prefix(4);
  if (key.empty() || key == "*") return true;
  if (key.front() != '*') return false;
  key.remove_prefix(1);
  if (key.back() == '*') key.remove_suffix(1);
  if (key.empty()) return false;
  for (const char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A parameter list holding "name" (is_name_key) at a key position.
template <typename View>
bool names_a_file(const View& parameters) {
  if (!parameters.is_list()) return false;
  // Keys and values in pairs; a key without a value at the end is no key.
  for (auto it = parameters.begin(), end = parameters.end(); it != end; ++it) {
    const auto key = *it;
    if (++it == end) break;
    std::string scratch;
    if (const auto text = key.text(scratch); text && is_name_key(*text)) return true;
  }
  return false;
}

template <typename View>
bool has_inline_disposition(const View& part) {
  std::size_t i = 0;
  for (const auto item : part) {
    if (i++ < 7 || !item.is_list() || item.empty()) continue;
    if ((*item.begin()).text_is("inline")) return true;
  }
  return false;
}

// Whether a list holds at least `n` items; the scanned form counts by
// walking, so the walk stops there.
template <typename View>
bool has_items(const View& list, std::size_t n) {
  std::size_t seen = 0;
  for (auto it = list.begin(), end = list.end(); seen < n && it != end; ++it) ++seen;
  return seen == n;
}

// The server bounds BODYSTRUCTURE nesting (and the response parser does so
// again), so recursion over the values stays shallow.
template <typename View>
bool search(const View& value) {
  if (!value.is_list()) return false;
  auto it = value.begin();
  const auto end = value.end();
  if (it != end) {
    const auto first = *it;
    if (first.is_text() && ++it != end) {
      const auto second = *it;
      if (first.text_is("attachment") && !second.is_text()) return true;
      if (first.text_is("application") && has_items(value, 7) && names_a_file(*++it) &&
          !has_inline_disposition(value)) {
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
