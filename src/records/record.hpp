#pragma once
// Field-descriptor engine: declare a record once, get its writer, its text
// reader (object and array form) and its IPC decoders.
//
// Declaring a record:
//
//   struct Account {
//     std::string id;
//     ServerSettings server;
//     std::string color;              // defaulted: the member initialiser is the default
//     bool notify = true;
//     std::optional<std::string> note;
//   };
//
//   template <>
//   struct json::Record<Account> {
//     static constexpr std::string_view expecting = "struct Account";
//     static constexpr auto fields = std::tuple{
//         json::required("id", &Account::id),
//         json::required("server", &Account::server),   // nested record: object or array form
//         json::defaulted("color", &Account::color),
//         json::defaulted("notify", &Account::notify),
//         json::optional("note", &Account::note),       // or optional_defaulted(...)
//     };
//   };
//
// Field kinds (the keys are listed in declaration order = writing order =
// array-form order; at most 64 per record):
//   required            key must be present, null rejected; needs its array element
//   defaulted           missing key keeps the member initialiser; null rejected;
//                       may be left off at the end of the array form
//   optional            std::optional (or OptionalText) member; missing key or null gives nullopt;
//                       needs its array element (null for none); omitted on write when empty
//   optional_defaulted  as optional, and may also be left off at the end of the array form
// A field's codec is JsonCodec<member type>; another can be named, e.g.
// json::required<json::UsizeCodec>("index", &AttachmentInfo::index).
//
// Enums of names (values 0..N-1 in declaration order):
//
//   template <>
//   struct json::Enum<Security> {
//     static constexpr std::array<std::string_view, 2> names{"tls", "starttls"};
//   };
//
// What a declaration gives (T a record, enum, or any type with a JsonCodec):
//   json::write(out, value)                 compact JSON appended to `out`
//   json::read(reader, value)               one value at the reader's cursor (throws JsonError)
//   json::parse<T>(bytes)                   whole text -> JsonResult<T>
//   json::decode(ipc_value, value)          IPC value, object or array form (throws JsonError)
//   json::decode_object / decode_elements   the two IPC forms of a record separately
//   decode_command_arg<T>(command, key, payload)   in records/command_arg.hpp
//
// Hand-written forms plug in as a JsonCodec<T> specialisation (or a codec
// struct passed to a field) with any of
//   static void write(std::string& out, const T&);
//   static void read(TextReader&, T&);          // target is default-constructed
//   static void decode(const IpcValue&, T&);
// using the helpers here: ObjectWriter (tagged writers), decode_object /
// decode_elements (content of a tagged value), MapCodec (maps where a later
// key wins), and the error texts of json_reader.hpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/compact_list.hpp"
#include "records/ipc_value.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace tw::json {

// Specialise for each record and enum; see the comment above.
template <typename T>
struct Record {};
template <typename T>
struct Enum {};
// Specialise for a hand-written form.
template <typename T>
struct JsonCodec;

template <typename T>
concept RecordType = requires {
  Record<T>::expecting;
  Record<T>::fields;
};

template <typename T>
concept EnumType = std::is_enum_v<T> && requires {
  Enum<T>::names;
};

template <typename T>
inline constexpr bool is_optional_v = false;
template <typename T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
template <>
inline constexpr bool is_optional_v<OptionalText> = true;

// ---------------------------------------------------------------- fields

enum class Presence : std::uint8_t { required, defaulted, optional, optional_defaulted };

template <typename Owner, typename Member, typename Codec>
struct Field {
  using owner_type = Owner;
  using member_type = Member;
  using codec = Codec;

  std::string_view key;
  Member Owner::*member;
  Presence presence;

  // Whether the key may be missing from the object form.
  constexpr bool key_may_be_missing() const { return presence != Presence::required; }
  // Whether the array form may end before this field.
  constexpr bool element_may_be_missing() const {
    return presence == Presence::defaulted || presence == Presence::optional_defaulted;
  }
};

template <typename Codec, typename Member>
using codec_for = std::conditional_t<std::is_void_v<Codec>, JsonCodec<Member>, Codec>;

template <typename Codec = void, typename Owner, typename Member>
constexpr auto required(std::string_view key, Member Owner::*member) {
  return Field<Owner, Member, codec_for<Codec, Member>>{key, member, Presence::required};
}

template <typename Codec = void, typename Owner, typename Member>
constexpr auto defaulted(std::string_view key, Member Owner::*member) {
  return Field<Owner, Member, codec_for<Codec, Member>>{key, member, Presence::defaulted};
}

template <typename Codec = void, typename Owner, typename Member>
constexpr auto optional(std::string_view key, Member Owner::*member) {
  static_assert(is_optional_v<Member>, "an optional field needs a std::optional or OptionalText member");
  return Field<Owner, Member, codec_for<Codec, Member>>{key, member, Presence::optional};
}

template <typename Codec = void, typename Owner, typename Member>
constexpr auto optional_defaulted(std::string_view key, Member Owner::*member) {
  static_assert(is_optional_v<Member>, "an optional field needs a std::optional or OptionalText member");
  return Field<Owner, Member, codec_for<Codec, Member>>{key, member, Presence::optional_defaulted};
}

// "struct Account with 8 elements".
template <RecordType T>
std::string length_text() {
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
  std::string text(Record<T>::expecting);
  text += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  return text;
}

// ---------------------------------------------------------------- writing

// Writes `{...}` entry by entry; optional values that are empty are left out
// together with their key.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

  template <typename T, typename Codec = JsonCodec<T>>
  ObjectWriter& field(std::string_view key, const T& value) {
    if constexpr (is_optional_v<T>) {
      if (!value) return *this;
    }
    write_key(out_, first_, key);
    Codec::write(out_, value);
    return *this;
  }

  // The keys of a record, inline (the content of a tagged variant).
  template <RecordType T>
  ObjectWriter& fields_of(const T& record) {
    std::apply([&](const auto&... f) { (field_of(record, f), ...); }, Record<T>::fields);
    return *this;
  }

  void close() { out_ += '}'; }

 private:
  template <typename T, typename F>
  void field_of(const T& record, const F& f) {
    field<typename F::member_type, typename F::codec>(f.key, record.*(f.member));
  }

  std::string& out_;
  bool first_ = true;
};

// ---------------------------------------------------------------- records

namespace detail {

template <typename T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <std::size_t I, typename T>
void read_field(TextReader& r, T& out) {
  const auto& f = std::get<I>(Record<T>::fields);
  using F = std::remove_cvref_t<decltype(f)>;
  F::codec::read(r, out.*(f.member));
}

// Per record: its keys and one reader per field, indexable at run time.
template <typename T>
struct FieldTable {
  using Reader = void (*)(TextReader&, T&);
  template <std::size_t... I>
  static constexpr auto keys_of(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(Record<T>::fields).key...};
  }
  template <std::size_t... I>
  static constexpr auto readers_of(std::index_sequence<I...>) {
    return std::array<Reader, sizeof...(I)>{&read_field<I, T>...};
  }
  static constexpr std::size_t size = field_count<T>;
  static constexpr auto keys = keys_of(std::make_index_sequence<size>{});
  static constexpr auto readers = readers_of(std::make_index_sequence<size>{});
};

// Keys are short: a plain loop beats a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The field of `key`, or `size` when the record has none. Writers put keys
// in declaration order, so the search starts after the last match.
template <typename T>
std::size_t find_field(std::string_view key, std::size_t hint) {
  using Table = FieldTable<T>;
  for (std::size_t k = 0; k < Table::size; ++k) {
    std::size_t i = hint + k;
    if (i >= Table::size) i -= Table::size;
    if (same_key(Table::keys[i], key)) return i;
  }
  return Table::size;
}

template <std::size_t I, typename T>
bool decode_field_if(const IpcMember& member, T& out, std::uint64_t& seen) {
  const auto& f = std::get<I>(Record<T>::fields);
  if (f.key != member.key) return false;
  seen |= std::uint64_t{1} << I;
  using F = std::remove_cvref_t<decltype(f)>;
  F::codec::decode(member.value, out.*(f.member));
  return true;
}

template <typename T, std::size_t... I>
void decode_matching_field(const IpcMember& member, T& out, std::uint64_t& seen, std::index_sequence<I...>) {
  (void)(decode_field_if<I>(member, out, seen) || ...);
}

// The first key in declaration order that must be there and was not.
template <typename T, std::size_t... I>
const std::string_view* first_missing(std::uint64_t seen, std::index_sequence<I...>) {
  const std::string_view* missing = nullptr;
  (void)((!std::get<I>(Record<T>::fields).key_may_be_missing() && !(seen & (std::uint64_t{1} << I))
              ? (missing = &std::get<I>(Record<T>::fields).key, true)
              : false) ||
         ...);
  return missing;
}

template <std::size_t I, typename T>
bool read_element(TextReader& r, T& out, std::size_t& short_at) {
  const auto& f = std::get<I>(Record<T>::fields);
  if (!r.next_element()) {
    if (!f.element_may_be_missing()) {
      short_at = I;
      return false;
    }
    return true;
  }
  using F = std::remove_cvref_t<decltype(f)>;
  F::codec::read(r, out.*(f.member));
  return true;
}

template <typename T, std::size_t... I>
void read_elements(TextReader& r, T& out, std::size_t& short_at, std::index_sequence<I...>) {
  (read_element<I>(r, out, short_at) && ...);
}

template <std::size_t I, typename T>
void decode_element(std::span<const IpcValue> items, T& out) {
  const auto& f = std::get<I>(Record<T>::fields);
  if (I >= items.size()) {
    if (!f.element_may_be_missing()) throw JsonError(invalid_length(I, length_text<T>()));
    return;
  }
  using F = std::remove_cvref_t<decltype(f)>;
  F::codec::decode(items[I], out.*(f.member));
}

template <typename T, std::size_t... I>
void decode_elements(std::span<const IpcValue> items, T& out, std::index_sequence<I...>) {
  (decode_element<I>(items, out), ...);
}

inline void mark_seen(TextReader& r, std::uint64_t& seen, std::size_t i, std::string_view key) {
  const std::uint64_t bit = std::uint64_t{1} << i;
  if (seen & bit) {
    const std::string message = duplicate_field(key);
    r.peek();
    r.fail(message);
  }
  seen |= bit;
}

// Field I, when the next key is its own. False stops the run: `more` tells
// a closing brace (false) from another key, left in `key` (true).
template <std::size_t I, typename T>
bool read_if_next(TextReader& r, T& out, std::size_t from, std::uint64_t& seen, std::string_view& key, bool& more) {
  if (I < from) return true;
  const auto& f = std::get<I>(Record<T>::fields);
  if (!r.next_key(key, f.key)) {
    more = false;
    return false;
  }
  if (key.data() != f.key.data()) {
    more = true;
    return false;
  }
  mark_seen(r, seen, I, key);
  r.expect_colon();
  using F = std::remove_cvref_t<decltype(f)>;
  F::codec::read(r, out.*(f.member));
  return true;
}

// Reads fields `from`.. in declaration order while the keys follow it.
// True when a key was met that needs a lookup (it is in `key`); false at
// the closing brace.
template <typename T, std::size_t... I>
bool read_in_order(TextReader& r, T& out, std::size_t from, std::uint64_t& seen, std::string_view& key,
                   std::index_sequence<I...>) {
  bool more = true;
  if ((read_if_next<I>(r, out, from, seen, key, more) && ...)) more = r.next_key(key);
  return more;
}

}  // namespace detail

template <RecordType T>
void read_record_object(TextReader& r, T& out) {
  constexpr std::size_t n = detail::field_count<T>;
  static_assert(n <= 64, "a record has at most 64 fields");
  r.begin_object();
  std::uint64_t seen = 0;
  std::string_view key;
  // Fields from `next` on are read in declaration order for as long as the
  // keys come that way (as the writer puts them); a key out of that order is
  // looked up, and the order resumes after its field.
  std::size_t next = 0;
  while (detail::read_in_order(r, out, next, seen, key, std::make_index_sequence<n>{})) {
    const std::size_t i = detail::find_field<T>(key, next);
    if (i == n) {
      r.expect_colon();
      r.skip_value();
      continue;
    }
    detail::mark_seen(r, seen, i, key);
    next = i + 1;
    r.expect_colon();
    detail::FieldTable<T>::readers[i](r, out);
  }
  r.end_object();
  // Absent keys are resolved only after the closing brace, so a bad value
  // is reported before a missing key.
  if (const auto* missing = detail::first_missing<T>(seen, std::make_index_sequence<n>{}))
    r.fail(missing_field(*missing));
}

template <RecordType T>
void read_record_array(TextReader& r, T& out) {
  constexpr std::size_t n = detail::field_count<T>;
  r.begin_array();
  std::size_t short_at = n;
  detail::read_elements(r, out, short_at, std::make_index_sequence<n>{});
  r.end_array();
  if (short_at != n) r.fail(invalid_length(short_at, length_text<T>()));
}

// The object form from an IPC object's entries, visited in key order.
template <RecordType T>
void decode_object(std::span<const IpcMember> members, T& out) {
  constexpr std::size_t n = detail::field_count<T>;
  std::uint64_t seen = 0;
  for (const auto& member : members)
    detail::decode_matching_field(member, out, seen, std::make_index_sequence<n>{});
  if (const auto* missing = detail::first_missing<T>(seen, std::make_index_sequence<n>{}))
    throw JsonError(missing_field(*missing));
}

// The array form from IPC elements. `too_long` names what a longer array
// should have been.
template <RecordType T>
void decode_elements(std::span<const IpcValue> items, T& out,
                     std::string_view too_long = "fewer elements in array") {
  constexpr std::size_t n = detail::field_count<T>;
  detail::decode_elements(items, out, std::make_index_sequence<n>{});
  if (items.size() > n) throw JsonError(invalid_length(items.size(), too_long));
}

template <RecordType T>
struct JsonCodec<T> {
  static void write(std::string& out, const T& value) {
    ObjectWriter writer(out);
    writer.fields_of(value);
    writer.close();
  }

  static void read(TextReader& r, T& out) {
    const int c = r.peek();
    if (c == '{') {
      read_record_object(r, out);
    } else if (c == '[') {
      read_record_array(r, out);
    } else {
      r.fail_invalid_type(Record<T>::expecting);
    }
  }

  static void decode(const IpcValue& value, T& out) {
    if (value.kind() == IpcValue::Kind::object) {
      decode_object(value.members(), out);
    } else if (value.kind() == IpcValue::Kind::array) {
      decode_elements(value.items(), out);
    } else {
      throw JsonError(invalid_type(value.describe(), Record<T>::expecting));
    }
  }
};

// ---------------------------------------------------------------- enums

template <EnumType E>
std::string_view enum_name(E value) {
  return Enum<E>::names[static_cast<std::size_t>(value)];
}

template <EnumType E>
struct JsonCodec<E> {
  static constexpr const auto& names = Enum<E>::names;

  static E lookup(std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<E>(i);
    throw JsonError(unknown_variant(name, names.data(), names.size()));
  }

  static void write(std::string& out, E value) { write_string(out, enum_name(value)); }

  // A string naming the value, or an object whose one key names it and
  // whose value is null.
  static void read(TextReader& r, E& out) {
    const int c = r.peek();
    if (c == '"') {
      out = lookup_at(r, r.read_string_view());
    } else if (c == '{') {
      r.begin_object();
      if (r.peek() != '"') r.fail_invalid_type("variant identifier");
      out = lookup_at(r, r.read_string_view());
      r.expect_colon();
      if (!r.read_null()) r.fail_invalid_type("unit");
      const int close = r.peek();
      if (close != '}') r.fail(close == -1 ? "EOF while parsing an object" : "expected value");
      r.end_object();
    } else {
      r.fail_at_next(c == -1 ? "EOF while parsing a value" : "expected value");
    }
  }

  static void decode(const IpcValue& value, E& out) {
    switch (value.kind()) {
      case IpcValue::Kind::string:
        out = lookup(value.text());
        return;
      case IpcValue::Kind::object: {
        const auto members = value.members();
        if (members.size() != 1) throw JsonError(invalid_value("map", "map with a single key"));
        out = lookup(members[0].key);
        if (!members[0].value.is_null()) throw JsonError(invalid_type(members[0].value.describe(), "unit"));
        return;
      }
      default:
        throw JsonError(invalid_type(value.describe(), "string or map"));
    }
  }

 private:
  static E lookup_at(TextReader& r, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<E>(i);
    r.fail(unknown_variant(name, names.data(), names.size()));
  }
};

// ---------------------------------------------------------------- scalars

template <>
struct JsonCodec<std::string> {
  static void write(std::string& out, const std::string& value) { write_string(out, value); }
  static void read(TextReader& r, std::string& out) { r.read_string(out); }
  static void decode(const IpcValue& value, std::string& out) {
    if (value.kind() != IpcValue::Kind::string) throw JsonError(invalid_type(value.describe(), "a string"));
    out = value.text();
  }
};

template <>
struct JsonCodec<Text> {
  static void write(std::string& out, const Text& value) { write_string(out, value); }
  static void read(TextReader& r, Text& out) { r.read_text(out); }
  static void decode(const IpcValue& value, Text& out) {
    if (value.kind() != IpcValue::Kind::string) throw JsonError(invalid_type(value.describe(), "a string"));
    out = value.text();
  }
};

// A text that the records of one list mostly repeat (the account and folder
// of a folder's summaries): read the same as the last one this thread read,
// it shares that one's block instead of taking its own.
struct RepeatedTextCodec : JsonCodec<Text> {
  static void read(TextReader& r, Text& out) {
    thread_local Text last;
    r.read_text(out, last);
    if (!out.shares(last)) last = out;
  }
};

// Texts that many records of a list repeat without order (the addresses and
// names of a folder's summaries): read through a cache of this thread's, so
// that they share blocks.
struct RecurringTextCodec : JsonCodec<Text> {
  static void read(TextReader& r, Text& out) {
    thread_local TextCache cache;
    r.read_text(out, cache);
  }
};

template <>
struct JsonCodec<bool> {
  static void write(std::string& out, bool value) { write_bool(out, value); }
  static void read(TextReader& r, bool& out) { out = r.read_bool(); }
  static void decode(const IpcValue& value, bool& out) {
    if (value.kind() != IpcValue::Kind::boolean) throw JsonError(invalid_type(value.describe(), "a boolean"));
    out = value.as_bool();
  }
};

// Integers; `Name` gives the type name that errors quote ("u32").
template <typename T, typename Name>
struct IntegerCodec {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8);

  static void write(std::string& out, T value) {
    if constexpr (std::is_signed_v<T>)
      write_i64(out, value);
    else
      write_u64(out, value);
  }

  static void read(TextReader& r, T& out) {
    if constexpr (std::is_signed_v<T>)
      out = static_cast<T>(r.read_signed(Name::value));
    else
      out = static_cast<T>(r.read_unsigned(std::numeric_limits<T>::max(), Name::value));
  }

  static void decode(const IpcValue& value, T& out) {
    if (value.kind() != IpcValue::Kind::number) throw JsonError(invalid_type(value.describe(), Name::value));
    const Number& n = value.as_number();
    if (n.cls == NumberClass::floating) throw JsonError(invalid_type(value.describe(), Name::value));
    if constexpr (std::is_signed_v<T>) {
      if (n.cls == NumberClass::negative_int) {
        out = static_cast<T>(n.i);
        return;
      }
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        throw JsonError(invalid_value(value.describe(), Name::value));
      out = static_cast<T>(n.u);
    } else {
      if (n.cls == NumberClass::negative_int || n.u > std::numeric_limits<T>::max())
        throw JsonError(invalid_value(value.describe(), Name::value));
      out = static_cast<T>(n.u);
    }
  }
};

struct U16Name {
  static constexpr std::string_view value = "u16";
};
struct U32Name {
  static constexpr std::string_view value = "u32";
};
struct U64Name {
  static constexpr std::string_view value = "u64";
};
struct I64Name {
  static constexpr std::string_view value = "i64";
};
struct UsizeName {
  static constexpr std::string_view value = "usize";
};

template <>
struct JsonCodec<std::uint16_t> : IntegerCodec<std::uint16_t, U16Name> {};
template <>
struct JsonCodec<std::uint32_t> : IntegerCodec<std::uint32_t, U32Name> {};
template <>
struct JsonCodec<std::uint64_t> : IntegerCodec<std::uint64_t, U64Name> {};
template <>
struct JsonCodec<std::int64_t> : IntegerCodec<std::int64_t, I64Name> {};
// Positions (attachment indexes): 64-bit like sizes, but errors name usize.
using UsizeCodec = IntegerCodec<std::uint64_t, UsizeName>;

// ---------------------------------------------------------------- containers

// Lists of elements up to this size are read through a buffer of this many.
inline constexpr std::size_t GATHERED_ELEMENT_BYTES = 96;
inline constexpr std::size_t GATHERED_ELEMENTS = 4;

// Reads up to GATHERED_ELEMENTS elements of an array whose '[' is read into
// `first`: how many, and whether more follow.
template <typename T, typename ElementCodec>
std::pair<std::size_t, bool> read_first_elements(TextReader& r, std::array<T, GATHERED_ELEMENTS>& first) {
  std::size_t k = 0;
  bool more = r.next_element();
  while (more && k < first.size()) {
    ElementCodec::read(r, first[k++]);
    more = r.next_element();
  }
  return {k, more};
}

// Reads the rest of an array onto `out`, if `more` says that there is a rest.
template <typename T, typename ElementCodec>
void read_remaining_elements(TextReader& r, std::vector<T>& out, bool more) {
  while (more) {
    ElementCodec::read(r, out.emplace_back());
    more = r.next_element();
  }
}

template <typename T, typename ElementCodec = JsonCodec<T>>
struct ListCodec {
  // Any range of elements: CompactListCodec writes through this too.
  template <typename Range>
  static void write(std::string& out, const Range& list) {
    out += '[';
    bool first = true;
    for (const auto& element : list) {
      if (!first) out += ',';
      first = false;
      ElementCodec::write(out, element);
    }
    out += ']';
  }

  static void read(TextReader& r, std::vector<T>& out) {
    if (r.peek() != '[') r.fail_invalid_type("a sequence");
    r.begin_array();
    if constexpr (std::is_nothrow_move_constructible_v<T> && sizeof(T) <= GATHERED_ELEMENT_BYTES) {
      // Short lists of small elements (addresses, references) are gathered
      // first, so the vector is allocated once at its size instead of
      // growing by one, two, four.
      std::array<T, GATHERED_ELEMENTS> first;
      const auto [k, more] = read_first_elements<T, ElementCodec>(r, first);
      out.reserve(out.size() + k * (more ? 2 : 1));
      for (std::size_t i = 0; i < k; ++i) out.push_back(std::move(first[i]));
      read_remaining_elements<T, ElementCodec>(r, out, more);
    } else {
      while (r.next_element()) ElementCodec::read(r, out.emplace_back());
    }
    r.end_array();
  }

  static void decode(const IpcValue& value, std::vector<T>& out) {
    if (value.kind() != IpcValue::Kind::array) throw JsonError(invalid_type(value.describe(), "a sequence"));
    const auto items = value.items();
    out.reserve(items.size());
    for (const auto& item : items) ElementCodec::decode(item, out.emplace_back());
  }
};

template <typename T>
struct JsonCodec<std::vector<T>> : ListCodec<T> {};

// As ListCodec, for the lists of records held by the thousand: read into one
// block of the list's size.
template <typename T, typename ElementCodec = JsonCodec<T>>
struct CompactListCodec {
  static void write(std::string& out, const CompactList<T>& list) { ListCodec<T, ElementCodec>::write(out, list); }

  static void read(TextReader& r, CompactList<T>& out) {
    if (r.peek() != '[') r.fail_invalid_type("a sequence");
    r.begin_array();
    std::array<T, GATHERED_ELEMENTS> first;
    const auto [k, more] = read_first_elements<T, ElementCodec>(r, first);
    std::vector<T> rest;
    read_remaining_elements<T, ElementCodec>(r, rest, more);
    r.end_array();
    out = CompactList<T>::moved(std::span<T>(first.data(), k), rest);
  }

  static void decode(const IpcValue& value, CompactList<T>& out) {
    std::vector<T> items;
    ListCodec<T, ElementCodec>::decode(value, items);
    out = std::move(items);
  }
};

template <typename T>
struct JsonCodec<CompactList<T>> : CompactListCodec<T> {};

template <typename T, typename InnerCodec = JsonCodec<T>, typename Optional = std::optional<T>>
struct OptionalCodec {
  static void write(std::string& out, const Optional& value) {
    if (value)
      InnerCodec::write(out, *value);
    else
      write_null(out);
  }

  static void read(TextReader& r, Optional& out) {
    if (r.read_null()) {
      out.reset();
      return;
    }
    InnerCodec::read(r, out.emplace());
  }

  static void decode(const IpcValue& value, Optional& out) {
    if (value.is_null()) {
      out.reset();
      return;
    }
    InnerCodec::decode(value, out.emplace());
  }
};

template <typename T>
struct JsonCodec<std::optional<T>> : OptionalCodec<T> {};

template <>
struct JsonCodec<OptionalText> : OptionalCodec<Text, JsonCodec<Text>, OptionalText> {};

// A JSON object used as a map from key to value: every key is accepted, and
// a key met again replaces the entry read before it. Written in key order.
template <typename V, typename ValueCodec = JsonCodec<V>>
struct MapCodec {
  static void write(std::string& out, const std::map<std::string, V>& map) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : map) {
      write_key(out, first, key);
      ValueCodec::write(out, value);
    }
    out += '}';
  }

  static void read(TextReader& r, std::map<std::string, V>& out) {
    if (r.peek() != '{') r.fail_invalid_type("a map");
    r.begin_object();
    std::string_view key;
    while (r.next_key(key)) {
      std::string owned(key);
      r.expect_colon();
      V value{};
      ValueCodec::read(r, value);
      out.insert_or_assign(std::move(owned), std::move(value));
    }
    r.end_object();
  }
};

template <typename V>
struct JsonCodec<std::map<std::string, V>> : MapCodec<V> {};

// ---------------------------------------------------------------- entry points

template <typename T, typename Codec = JsonCodec<T>>
void write(std::string& out, const T& value) {
  Codec::write(out, value);
}

template <typename T, typename Codec = JsonCodec<T>>
std::string to_json(const T& value) {
  std::string out;
  Codec::write(out, value);
  return out;
}

template <typename T, typename Codec = JsonCodec<T>>
void read(TextReader& r, T& out) {
  Codec::read(r, out);
}

// One whole text: exactly one value, then only whitespace.
template <typename T, typename Codec = JsonCodec<T>>
JsonResult<T> parse(std::string_view bytes) {
  try {
    TextReader reader(bytes);
    T value{};
    Codec::read(reader, value);
    reader.finish();
    return value;
  } catch (const JsonError& error) {
    return error;
  }
}

template <typename T, typename Codec = JsonCodec<T>>
void decode(const IpcValue& value, T& out) {
  Codec::decode(value, out);
}

// Non-throwing decode of one IPC value.
template <typename T, typename Codec = JsonCodec<T>>
JsonResult<T> decode_value(const IpcValue& value) {
  try {
    T out{};
    Codec::decode(value, out);
    return out;
  } catch (const JsonError& error) {
    return error;
  }
}

}  // namespace tw::json
