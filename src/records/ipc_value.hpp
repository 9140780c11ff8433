#pragma once
// The value tree of an IPC invocation payload: what the interface sent,
// parsed once, before any argument is decoded from it.
//
// Objects hold their entries in ascending byte order of the keys, each key
// once (the later of two equal keys wins), so decoders visit entries in
// that order. Numbers keep their text and their integer/float class. The
// tree is at most 127 levels deep (the text reader's limit) and is
// destroyed without recursion, whatever its shape.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.hpp"

namespace tw::json {

struct IpcMember;

class IpcValue {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

  IpcValue() = default;
  IpcValue(IpcValue&& other) noexcept;
  IpcValue& operator=(IpcValue&& other) noexcept;
  IpcValue(const IpcValue&) = delete;
  IpcValue& operator=(const IpcValue&) = delete;
  ~IpcValue();

  static IpcValue make_bool(bool value);
  static IpcValue make_number(std::string text, const Number& number);
  static IpcValue make_string(std::string text);
  static IpcValue make_array(std::vector<IpcValue> items);
  // Sorts the entries by key; of equal keys the later one stays.
  static IpcValue make_object(std::vector<IpcMember> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool as_bool() const { return bool_; }
  const Number& as_number() const { return number_; }
  // The number's text as it stood in the payload, or the string's content.
  const std::string& text() const { return text_; }
  std::span<const IpcValue> items() const { return items_; }
  std::span<const IpcMember> members() const;
  // The entry's value, or nullptr (also when this is not an object).
  const IpcValue* find(std::string_view key) const;

  // What the value is, in the reader's words ("map", "integer `5`"...).
  std::string describe() const;

 private:
  void take_children(std::vector<IpcValue>& into);

  Kind kind_ = Kind::null;
  bool bool_ = false;
  Number number_;
  std::string text_;
  std::vector<IpcValue> items_;
  std::vector<IpcMember> members_;
};

struct IpcMember {
  std::string key;
  IpcValue value;
};

inline std::span<const IpcMember> IpcValue::members() const {
  return members_;
}

// Parses a payload text with the syntax, nesting and number rules of the
// text reader. Errors carry positions.
JsonResult<IpcValue> parse_ipc_value(std::string_view text);

}  // namespace tw::json
