#pragma once
// The generic half of the command table: arguments taken by key in table
// order with their type's decoder, the handler awaited, its outcome written
// as the reply envelope (a Result) or as the plain value (anything else).

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/command_handler.hpp"
#include "records/command_arg.hpp"
#include "records/error.hpp"
#include "records/ipc_value.hpp"
#include "records/message.hpp"
#include "records/record.hpp"

namespace tw::commands {

// One named argument of a command and the codec that decodes it.
template <typename T, typename Codec = json::JsonCodec<T>>
struct Arg {
  using type = T;
  using codec = Codec;
  std::string_view key;
};

// How a finished call is answered: resolved with JSON text, or rejected
// with the text of the refusal.
struct Answer {
  bool resolved = false;
  std::string text;
  // The reply replaces what the page already shows (see replaces_shown).
  bool behind = false;
};

using Runner = std::function<boost::asio::awaitable<Answer>(const CommandServices&, std::string_view command,
                                                            const json::IpcValue* payload)>;

// The stored file a command writes before it first waits, if any.
enum class Lane { own, accounts, settings, drafts };

struct CommandRow {
  std::string_view name;
  Runner run;
  Lane lane = Lane::own;
};

template <typename T>
inline constexpr bool is_result_v = false;
template <typename T>
inline constexpr bool is_result_v<Result<T>> = true;

// Replies start in a 128-byte buffer and are written straight into it.
inline std::string reply_buffer(std::size_t size = 128) {
  std::string out;
  out.reserve(size);
  return out;
}

// Room for the text of a value before it is written. A list of 2,000
// summaries is about a megabyte of text; grown by doubling, each step would
// hold the old text and its copy at once. The room given is more than a
// summary's text takes as a rule; a block this large is mapped on its own,
// and its pages that are never written take no memory.
template <typename T>
std::size_t reply_size_hint(const T&) {
  return 128;
}
inline std::size_t reply_size_hint(const MessagePage& page) { return 256 + page.messages.size() * 1024; }

// Whether the value replaces what the page already shows: a list's refreshed
// rows take the place of its stored rows on the screen, so nobody waits for
// them with nothing to look at. Stored rows, search results, a message and
// everything else is waited for.
template <typename T>
bool replaces_shown(std::string_view, const T&) {
  return false;
}
inline bool replaces_shown(std::string_view command, const MessagePage& page) {
  return command == "mail_list" && !page.fromCache;
}

// {"ok":true,"data":...} or {"ok":false,"error":"code"[,"detail":"..."][,"kind":"..."]}.
template <typename T>
std::string encode_reply(const Result<T>& result) {
  std::string out = reply_buffer(result ? reply_size_hint(result.value()) : 128);
  if (result) {
    out += R"({"ok":true,"data":)";
    json::write(out, result.value());
  } else {
    out += R"({"ok":false,"error":)";
    serialize_error_code(out, result.error().code);
    if (result.error().detail) {
      out += R"(,"detail":)";
      json::write_string(out, *result.error().detail);
    }
    if (result.error().kind) {
      out += R"(,"kind":)";
      serialize_error_kind(out, *result.error().kind);
    }
  }
  out += '}';
  return out;
}

template <typename T>
std::string encode_plain(const T& value) {
  std::string out = reply_buffer(reply_size_hint(value));
  json::write(out, value);
  return out;
}

namespace detail {

std::string unparsable_payload_reason(std::string_view command, std::string_view key);

template <typename A>
bool take_arg(std::string_view command, const json::IpcValue* payload, const A& arg,
              std::optional<typename A::type>& slot, std::string& rejection) {
  if (payload == nullptr) {
    rejection = json::command_arg_rejection(command, arg.key, unparsable_payload_reason(command, arg.key));
    return false;
  }
  auto decoded = json::decode_command_arg<typename A::type, typename A::codec>(command, arg.key, *payload);
  if (!decoded) {
    rejection = decoded.error();
    return false;
  }
  slot.emplace(std::move(decoded).value());
  return true;
}

template <typename Handler, typename... A>
boost::asio::awaitable<Answer> run_row(const CommandServices& services, std::string_view command,
                                       const json::IpcValue* payload, Handler handler, std::tuple<A...> args) {
  std::tuple<std::optional<typename A::type>...> values;
  std::string rejection;
  // Left to right, stopping at the first argument that cannot be taken.
  const bool taken = std::apply(
      [&](const A&... arg) {
        return std::apply(
            [&](auto&... slot) { return (take_arg(command, payload, arg, slot, rejection) && ...); }, values);
      },
      args);
  if (!taken) co_return Answer{false, std::move(rejection)};

  using Outcome = typename std::invoke_result_t<Handler&, const CommandServices&, typename A::type...>::value_type;
  if constexpr (std::is_void_v<Outcome>) {
    co_await std::apply([&](auto&... slot) { return handler(services, std::move(*slot)...); }, values);
    co_return Answer{true, "null"};
  } else {
    Outcome outcome =
        co_await std::apply([&](auto&... slot) { return handler(services, std::move(*slot)...); }, values);
    if constexpr (is_result_v<Outcome>) {
      const bool behind = outcome && replaces_shown(command, outcome.value());
      co_return Answer{true, encode_reply(outcome), behind};
    } else {
      co_return Answer{true, encode_plain(outcome), replaces_shown(command, outcome)};
    }
  }
}

}  // namespace detail

// A row of the table: the handler takes the services and the decoded
// arguments, in the order given, and returns awaitable<R>. R = Result<T>
// answers the envelope, void answers null, anything else its plain JSON.
template <typename Handler, typename... A>
CommandRow command(std::string_view name, Handler handler, A... args) {
  return CommandRow{name, [handler, args = std::tuple<A...>(args...)](
                              const CommandServices& services, std::string_view command_name,
                              const json::IpcValue* payload) {
                      return detail::run_row(services, command_name, payload, handler, args);
                    }};
}

// The same row in the lane of the file it writes.
inline CommandRow in_lane(Lane lane, CommandRow row) {
  row.lane = lane;
  return row;
}

}  // namespace tw::commands
