/*
 * Builds the one rejection text that decode_command_arg uses for both missing and undecodable
 * arguments.
 */
#include "records/command_arg.hpp"

namespace tw::json {

std::string command_arg_rejection(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

}  // namespace tw::json
