/*
 * Parses JSON text of any shape into a tree of IpcValue nodes and lets callers look up members and
 * describe values. The parser recurses over a TextReader and builds each node with a make function
 * once its children are complete. Objects are sorted and freed of duplicate keys at that point,
 * which is what the lookup relies on. Moving leaves a null value behind, and destruction works
 * through a list instead of recursing.
 */
#include "records/ipc_value.hpp"

#include <algorithm>

namespace tw::json {
namespace {

// The next character alone decides the kind of value. Each nested array or object costs one
// recursive call.
IpcValue parse_value(TextReader& r) {
  switch (r.peek()) {
    case '{': {
      r.begin_object();
      std::vector<IpcMember> members;
      std::string_view key;
      while (r.next_key(key)) {
        // The key is only a view obtained from the reader, so it is copied before the reader moves
        // on to the colon and the value.
        std::string owned(key);
        r.expect_colon();
        members.push_back(IpcMember{std::move(owned), parse_value(r)});
      }
      r.end_object();
      return IpcValue::make_object(std::move(members));
    }
    case '[': {
      r.begin_array();
      std::vector<IpcValue> items;
      while (r.next_element()) items.push_back(parse_value(r));
      r.end_array();
      return IpcValue::make_array(std::move(items));
    }
    case '"': {
      std::string text;
      r.read_string(text);
      return IpcValue::make_string(std::move(text));
    }
    case 't':
    case 'f':
      return IpcValue::make_bool(r.read_bool());
    case 'n':
      r.read_null();
      return IpcValue();
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      std::string_view text;
      // Keeps the number's source text beside its parsed form.
      const Number number = r.read_number(&text);
      return IpcValue::make_number(std::string(text), number);
    }
    case -1:
      // There is no break here or below: both calls are relied on to leave by throwing, as no
      // value could be returned.
      r.fail_at_next("EOF while parsing a value");
    default:
      r.fail_at_next("expected value");
  }
}

}  // namespace

IpcValue::IpcValue(IpcValue&& other) noexcept
    : kind_(other.kind_),
      bool_(other.bool_),
      number_(other.number_),
      text_(std::move(other.text_)),
      items_(std::move(other.items_)),
      members_(std::move(other.members_)) {
  // The moved-from vectors are empty already; resetting the kind makes the source a proper null
  // rather than, say, an array that lost its items.
  other.kind_ = Kind::null;
}

IpcValue& IpcValue::operator=(IpcValue&& other) noexcept {
  // Without this test, assigning a value to itself would move its content into old and lose it.
  if (this != &other) {
    // Whatever this held is released by `old`'s destructor, iteratively.
    IpcValue old(std::move(*this));
    // The source may be a descendant of this value: old now owns the former tree and keeps it
    // alive until the fields have been taken out.
    kind_ = other.kind_;
    bool_ = other.bool_;
    number_ = other.number_;
    text_ = std::move(other.text_);
    items_ = std::move(other.items_);
    members_ = std::move(other.members_);
    other.kind_ = Kind::null;
  }
  return *this;
}

// A deeply nested tree would overflow the stack if each level's destructor
// destroyed the next; instead containers are emptied onto a work list.
IpcValue::~IpcValue() {
  // Leaves and emptied containers stop here, which also ends the destructor calls made by the loop
  // below.
  if (items_.empty() && members_.empty()) return;
  std::vector<IpcValue> pending;
  take_children(pending);
  while (!pending.empty()) {
    // Moved out before the pop, because take_children appends to pending and could reallocate it.
    // For [[[1]]] the list holds [[1]], then [1], then nothing, and each value is already empty
    // when its destructor runs.
    IpcValue value(std::move(pending.back()));
    pending.pop_back();
    value.take_children(pending);
  }
}

void IpcValue::take_children(std::vector<IpcValue>& into) {
  // Only children that have children of their own are moved to the list. The rest are destroyed by
  // clear() below, one level deep.
  for (auto& item : items_)
    if (!item.items_.empty() || !item.members_.empty()) into.push_back(std::move(item));
  for (auto& member : members_)
    if (!member.value.items_.empty() || !member.value.members_.empty())
      into.push_back(std::move(member.value));
  items_.clear();
  members_.clear();
}

IpcValue IpcValue::make_bool(bool value) {
  IpcValue v;
  v.kind_ = Kind::boolean;
  v.bool_ = value;
  return v;
}

IpcValue IpcValue::make_number(std::string text, const Number& number) {
  IpcValue v;
  v.kind_ = Kind::number;
  v.number_ = number;
  // Shares text_ with strings, so only the kind tells the number 12 from the string "12".
  v.text_ = std::move(text);
  return v;
}

IpcValue IpcValue::make_string(std::string text) {
  IpcValue v;
  v.kind_ = Kind::string;
  v.text_ = std::move(text);
  return v;
}

IpcValue IpcValue::make_array(std::vector<IpcValue> items) {
  IpcValue v;
  v.kind_ = Kind::array;
  v.items_ = std::move(items);
  return v;
}

IpcValue IpcValue::make_object(std::vector<IpcMember> members) {
  // Stability keeps equal keys in their order of appearance, so the last of a run is the latest:
  // {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3 and ends as a:2, b:3.
  std::stable_sort(members.begin(), members.end(),
                   [](const IpcMember& a, const IpcMember& b) { return a.key < b.key; });
  // Of a run of equal keys keep the last.
  std::vector<IpcMember> unique;
  unique.reserve(members.size());
  for (auto& member : members) {
    if (!unique.empty() && unique.back().key == member.key)
      unique.back().value = std::move(member.value);
    else
      unique.push_back(std::move(member));
  }
  IpcValue v;
  v.kind_ = Kind::object;
  v.members_ = std::move(unique);
  return v;
}

// Binary search over the sorted members. A value that is not an object has no members and yields
// null, as a missing key does. The pointer refers into this value and must not outlive it or a
// change to it.
const IpcValue* IpcValue::find(std::string_view key) const {
  const auto it = std::lower_bound(members_.begin(), members_.end(), key,
                                   [](const IpcMember& m, std::string_view k) { return m.key < k; });
  if (it == members_.end() || it->key != key) return nullptr;
  return &it->value;
}

// Containers are described by their shape alone, scalars together with their value.
std::string IpcValue::describe() const {
  switch (kind_) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return describe_bool(bool_);
    case Kind::number:
      return describe_number(number_);
    case Kind::string:
      return describe_string(text_);
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "null";
}

JsonResult<IpcValue> parse_ipc_value(std::string_view text) {
  // Parse failures surface as JsonError from any depth and become the returned result here; other
  // exceptions, such as a failed allocation, pass through to the caller.
  try {
    TextReader reader(text);
    IpcValue value = parse_value(reader);
    // Called after the value is complete, so that the reader can check what follows it before the
    // result is accepted.
    reader.finish();
    return value;
  } catch (const JsonError& error) {
    return error;
  }
}

}  // namespace tw::json
