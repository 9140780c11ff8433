#pragma once
// The sample messages of tests/mime/messages and small helpers over them.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mime/attachments.hpp"
#include "mime/parsed_message.hpp"

namespace tw::test {

inline std::string read_message_file(const std::string& name) {
  std::ifstream in(std::string(TW_MIME_MESSAGES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline ParsedMessage parse_file(const std::string& name) {
  auto parsed = parse_message(read_message_file(name));
  if (!parsed) throw std::runtime_error("not readable: " + name);
  return std::move(parsed).value();
}

// The content types of the parts a list points at, e.g. {"text/plain"}.
inline std::vector<std::string> types_of(const ParsedMessage& message, const std::vector<std::size_t>& list) {
  std::vector<std::string> out;
  for (const std::size_t index : list) out.push_back(part_content_type(message.parts()[index]));
  return out;
}

}  // namespace tw::test
