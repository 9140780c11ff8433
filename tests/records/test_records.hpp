#pragma once
// Records that exist only to exercise the engine: every kind of field, in
// both forms, through writing, text reading and IPC decoding.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace tw::testing {

enum class Color : std::uint8_t { red, green, blueish };

struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Sample {
  std::string id;                   // required
  Point at;                         // required nested record
  std::string label;                // defaulted ""
  bool active = true;               // defaulted true
  std::vector<std::string> tags;    // defaulted []
  std::optional<std::string> note;  // optional, needs its array element
  Color color = Color::green;       // defaulted enum
  std::optional<Point> extra;       // optional, may be left off the array
  bool operator==(const Sample&) const = default;
};

// Integers of every width the records use.
struct Sizes {
  std::uint16_t port = 0;
  std::uint64_t size = 0;
  std::uint64_t index = 0;  // named usize in errors
  std::int64_t stamp = 0;
  bool operator==(const Sizes&) const = default;
};

// Recursive through a list; every level in array form is one bracket.
struct Nest {
  std::vector<Nest> children;
};

}  // namespace tw::testing

namespace tw::json {

template <>
struct Enum<testing::Color> {
  static constexpr std::array<std::string_view, 3> names{"red", "green", "blueish"};
};

template <>
struct Record<testing::Point> {
  static constexpr std::string_view expecting = "struct Point";
  static constexpr auto fields = std::tuple{
      required("x", &testing::Point::x),
      required("y", &testing::Point::y),
  };
};

template <>
struct Record<testing::Sample> {
  static constexpr std::string_view expecting = "struct Sample";
  static constexpr auto fields = std::tuple{
      required("id", &testing::Sample::id),        required("at", &testing::Sample::at),
      defaulted("label", &testing::Sample::label), defaulted("active", &testing::Sample::active),
      defaulted("tags", &testing::Sample::tags),   optional("note", &testing::Sample::note),
      defaulted("color", &testing::Sample::color), optional_defaulted("extra", &testing::Sample::extra),
  };
};

template <>
struct Record<testing::Sizes> {
  static constexpr std::string_view expecting = "struct Sizes";
  static constexpr auto fields = std::tuple{
      required("port", &testing::Sizes::port),
      required("size", &testing::Sizes::size),
      required<UsizeCodec>("index", &testing::Sizes::index),
      required("stamp", &testing::Sizes::stamp),
  };
};

template <>
struct Record<testing::Nest> {
  static constexpr std::string_view expecting = "struct Nest";
  static constexpr auto fields = std::tuple{defaulted("children", &testing::Nest::children)};
};

}  // namespace tw::json
