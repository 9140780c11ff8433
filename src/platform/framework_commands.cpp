/*
 * Answers the page's calls to the platform's own commands. A dotted name is split into area and
 * command, and run then checks the grant before it looks at any argument. Arguments arrive as text
 * and are checked for count and form before the listeners or the resource table are touched.
 * Success carries JSON text, failure a plain error text.
 */
#include "platform/framework_commands.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/invoke.hpp"

namespace tw {
namespace {

// The values quoted here are fixed build constants and event-name-checked
// texts, none of which contains a character JSON would escape.
std::string json_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return out;
}

// The whole text must be one decimal number that fits T: "12x" stops early at 'x', and
// "4294967296" overflows a 32-bit id, so both give nothing.
template <typename T>
std::optional<T> parse_id(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

FrameworkReply fail(FrameworkCommandId id, std::string_view key, std::string_view reason) {
  std::string command = std::string(id.area) + "." + std::string(id.command);
  return {false, invalid_argument_text(command, key, reason)};
}

bool is_plain_label(std::string_view text) {
  for (const char c : text) {
    // The cast keeps UTF-8 bytes from 0x80 up out of the control range where char is signed.
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

// Splits at the first dot, so "a.b.c" gives area "a" and command "b.c"; ".b" and "a." give
// nothing.
std::optional<FrameworkCommandId> parse_framework_command(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return FrameworkCommandId{name.substr(0, dot), name.substr(dot + 1)};
}

// Keeps references, so all three objects must outlive this one. A kind that would need JSON
// escaping becomes empty here, because run quotes it unescaped.
FrameworkCommands::FrameworkCommands(const AppContext& context, EventListeners& listeners,
                                     ResourceTable& resources, std::string installation_kind, bool tray_exists)
    : context_(context),
      listeners_(listeners),
      resources_(resources),
      installation_kind_(is_plain_label(installation_kind) ? std::move(installation_kind) : ""),
      tray_exists_(tray_exists) {}

FrameworkReply FrameworkCommands::run(FrameworkCommandId id, std::span<const std::string> args,
                                      CallOrigin origin) {
  // Shared by the grant check and the fall-through at the end, so an ungranted command and an
  // unimplemented one read the same to the page.
  const FrameworkReply refused{false, not_allowed_text(id.area, id.command)};
  if (!capability_allows(id, origin)) return refused;

  if (id.area == "app" && id.command == "version") return {true, json_quoted(context_.version)};
  if (id.area == "app" && id.command == "bundle_type") return {true, json_quoted(installation_kind_)};

  if (id.area == "event" && (id.command == "listen" || id.command == "unlisten")) {
    if (args.size() != 2) return fail(id, "args", "expected an event name and a listener id");
    if (!is_valid_event_name(args[0])) return fail(id, "event", "not a valid event name");
    const auto listener = parse_id<std::uint64_t>(args[1]);
    if (!listener) return fail(id, "id", "not a listener id");
    if (id.command == "listen") {
      listeners_.listen(args[0], *listener);
    } else {
      // The result is dropped: removing an unknown listener still answers null.
      listeners_.unlisten(args[0], *listener);
    }
    return {true, "null"};
  }

  if (id.area == "tray" && id.command == "get_by_id") {
    if (args.size() != 1) return fail(id, "args", "expected a tray icon id");
    // A missing icon is a successful null, not an error.
    if (args[0] != "main" || !tray_exists_) return {true, "null"};
    return {true, std::to_string(resources_.add(std::make_shared<TrayHandle>(TrayHandle{args[0]})))};
  }

  if (id.area == "resources" && id.command == "close") {
    if (args.size() != 1) return fail(id, "args", "expected a resource id");
    const auto rid = parse_id<std::uint32_t>(args[0]);
    if (!rid) return fail(id, "rid", "not a resource id");
    if (!resources_.close(*rid)) return fail(id, "rid", "no such resource");
    return {true, "null"};
  }

  return refused;
}

}  // namespace tw
