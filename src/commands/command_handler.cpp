/*
 * Turns a call from the platform into one running task and one reply. invoke_handler looks the
 * name up in a static table, picks a strand by the row's lane and spawns run_call there, which
 * parses the payload and awaits the row's runner. The completion handler then passes the outcome,
 * or the exception that ended the task, to the responder. make_command_handler fills in the engine
 * and the lanes once, so the calls through its handler meet on the same lane strands.
 */
#include "commands/command_handler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <exception>
#include <utility>

#include "commands/dispatch.hpp"
#include "commands/handlers.hpp"
#include "store/diagnostic.hpp"

namespace tw {
namespace commands {
namespace {

using Text = Arg<std::string>;
using MessageArg = Arg<MessageRef>;
using DraftArg = Arg<Draft>;

// The 30 commands of the page, with their arguments in the order they are
// taken. "app", the framework's handle, is never taken from the payload.
const std::array<CommandRow, 31>& command_table() {
  // Built on the first call and kept until the program ends, so a running task may hold a pointer
  // to its row. A lane only helps a handler that starts its write before its first wait:
  // accounts_add waits for the servers first, so it stays in Lane::own.
  static const std::array<CommandRow, 31> table{
      command("accounts_list", accounts_list),
      command("accounts_add", accounts_add, Arg<AccountInput>{"input"}),
      in_lane(Lane::accounts,
              command("accounts_update", accounts_update, Text{"id"}, Arg<AccountUpdate>{"patch"})),
      command("accounts_set_password", accounts_set_password, Text{"id"}, Text{"password"}),
      command("accounts_remove", accounts_remove, Text{"id"}),
      command("settings_get", settings_get),
      in_lane(Lane::settings, command("settings_set", settings_set, Arg<SettingsPatch>{"patch"})),
      command("is_default_mail_client", is_default_mail_client),
      command("make_default_mail_client", make_default_mail_client),
      command("mail_folders", mail_folders, Text{"accountId"}, Arg<std::optional<bool>>{"cachedOnly"}),
      command("mail_list", mail_list, Text{"accountId"}, Text{"folder"}, Arg<std::optional<ListOptions>>{"opts"}),
      command("mail_search", mail_search, Text{"accountId"}, Text{"folder"}, Text{"query"}),
      command("mail_get", mail_get, MessageArg{"message"}),
      command("mail_bulk", mail_bulk, Arg<std::vector<MessageRef>>{"messages"}, Arg<BulkAction>{"action"}),
      in_lane(Lane::drafts, command("mail_send", mail_send, DraftArg{"draft"})),
      command("mail_undo", mail_undo, Text{"opId"}),
      command("flush_ops", flush_ops),
      command("mail_save_attachment", mail_save_attachment, MessageArg{"message"},
              Arg<std::uint64_t, json::UsizeCodec>{"index"}),
      command("mail_open_attachment", mail_open_attachment, MessageArg{"message"},
              Arg<std::uint64_t, json::UsizeCodec>{"index"}),
      command("mail_pick_attachments", mail_pick_attachments),
      in_lane(Lane::drafts, command("drafts_save_local", drafts_save_local, DraftArg{"draft"})),
      in_lane(Lane::drafts, command("drafts_save_server", drafts_save_server, DraftArg{"draft"})),
      in_lane(Lane::drafts, command("drafts_discard", drafts_discard, DraftArg{"draft"})),
      command("drafts_open", drafts_open, MessageArg{"message"}),
      command("drafts_pending", drafts_pending),
      command("drafts_maybe_sent", drafts_maybe_sent),
      command("contacts_suggest", contacts_suggest, Text{"query"}),
      command("set_unread", set_unread, Arg<std::int64_t>{"count"}),
      command("open_external", open_external, Text{"url"}),
      command("confirm", confirm, Text{"text"}, Text{"ok"}, Text{"cancel"}),
      command("take_mailto", take_mailto),
  };
  return table;
}

// Byte for byte: no case folding, no trimming, no prefixes.
const CommandRow* find_command(std::string_view name) {
  for (const auto& row : command_table())
    if (row.name.size() == name.size() && row.name == name) return &row;
  return nullptr;
}

// The task owns copies of everything it uses, so it may outlive the handler.
boost::asio::awaitable<Answer> run_call(CommandServices services, const CommandRow* row, std::string name,
                                        std::string payload_text) {
  // Text that does not parse is not refused here. The row gets a null payload, so settings_get,
  // which takes no arguments, still runs, while mail_search is rejected at its first key,
  // accountId.
  auto payload = json::parse_ipc_value(payload_text);
  // The row receives references and a pointer into this coroutine's frame; awaiting it here keeps
  // the services, name and payload alive until it ends.
  co_return co_await row->run(services, name, payload ? &payload.value() : nullptr);
}

// Needs a non-null pointer, since rethrowing a null one is undefined; the completion handler tests
// for that before calling.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// For command "mail_get" and key "message" this gives "command mail_get expected a value for key
// message". take_arg uses it when there is no parsed payload.
std::string detail::unparsable_payload_reason(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason += command;
  reason += " expected a value for key ";
  reason += key;
  return reason;
}

}  // namespace commands

struct CommandLanes {
  explicit CommandLanes(const boost::asio::any_io_executor& executor)
      : accounts(boost::asio::make_strand(executor)),
        settings(boost::asio::make_strand(executor)),
        drafts(boost::asio::make_strand(executor)) {}

  // A strand runs what is posted to it in order; the commands of one lane
  // write their file before they first wait, so they write in that order too.
  boost::asio::any_io_executor lane(commands::Lane which, const boost::asio::any_io_executor& executor) const {
    switch (which) {
      case commands::Lane::accounts:
        return accounts;
      case commands::Lane::settings:
        return settings;
      case commands::Lane::drafts:
        return drafts;
      case commands::Lane::own:
        break;
    }
    // Lane::own gets a fresh strand per call, so these commands do not queue behind one another,
    // yet the steps of each one never overlap.
    return boost::asio::make_strand(executor);
  }

  boost::asio::any_io_executor accounts;
  boost::asio::any_io_executor settings;
  boost::asio::any_io_executor drafts;
};

bool invoke_handler(const CommandServices& services, const InvokeCall& call, InvokeResponder& responder) {
  const commands::CommandRow* row = commands::find_command(call.command);
  if (row == nullptr) return false;
  // Moved only once the name is known, so on false the caller's responder is still usable.
  auto answer = std::make_shared<InvokeResponder>(std::move(responder));
  boost::asio::any_io_executor strand = boost::asio::make_strand(services.executor);
  // Without lanes, each call keeps the fresh strand and writes to the same file lose their arrival
  // order.
  if (services.lanes) strand = services.lanes->lane(row->lane, services.executor);
  // The handle of the task is not kept: nobody joins or cancels a command.
  boost::asio::co_spawn(strand, commands::run_call(services, row, call.command, call.payload),
      [answer, name = call.command](std::exception_ptr failure, commands::Answer outcome) {
        // Tested first because a task that threw leaves a default Answer, which would read as a
        // rejection with empty text. The exception's own message goes to the log only.
        if (failure) {
          log_line("[commands] ", name + ": " + commands::describe(failure));
          answer->reject(no_reply_text(name));
        } else if (outcome.resolved && outcome.behind) {
          answer->resolve_behind(std::move(outcome.text));
        } else if (outcome.resolved) {
          answer->resolve(std::move(outcome.text));
        } else {
          // Reached when an argument could not be taken. An error Result from a handler is a
          // resolved answer whose text says "ok":false.
          answer->reject(std::move(outcome.text));
        }
      });
  return true;
}

InvokeHandler make_command_handler(CommandServices services) {
  if (!services.engine) services.engine = make_mail_engine(services.credentials, *services.blocking);
  // Made once here and not per call: strands created for each call would order nothing between
  // calls.
  if (!services.lanes) services.lanes = std::make_shared<const CommandLanes>(services.executor);
  // Copies of the handler share this one services object, while each task takes its own copy
  // through run_call.
  return [services = std::make_shared<const CommandServices>(std::move(services))](const InvokeCall& call,
                                                                                    InvokeResponder& responder) {
    return invoke_handler(*services, call, responder);
  };
}

}  // namespace tw
