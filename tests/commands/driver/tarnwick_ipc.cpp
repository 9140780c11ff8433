// tarnwick-ipc DATA_DIR [--pause-at POINT]
//
// Runs the program's command table without a window. Reads one call per
// line on standard input, {"cmd":"mail_list","args":{...},"id":7} ("args"
// and "id" optional), and prints one JSON line per reply,
// {"id":7,"ok":true,"value":...} or {"id":7,"ok":false,"error":"..."}, and
// one per event, {"event":"mail-event","payload":...}. Calls run
// concurrently, so replies may come in any order. Commands run on the
// program's shared runtime, where its sessions, watchers and unfinished sends
// run too. At the end of the input it waits for every reply, then quits as
// the program does: pending operations are committed, the watchers stopped,
// the pooled sessions logged out (at most 5 s), then the runtime and the
// blocking pool stopped before anything their tasks refer to goes.
//
// With --pause-at, a send that reaches the named point of its way
// ("before-data", "during-data", "after-final-line", "before-quit",
// "after-reply", "before-draft-deletion", "after-append") prints
// {"event":"paused","payload":"POINT"} and stops there for good: a test
// kills the driver at a known step.
//
// Passwords live in memory for the run only; TARNWICK_IPC_PASSWORD=ID=PASSWORD
// puts one there at start. No desktop is reached (dialogs answer as
// cancelled; the file picker with the lines of TARNWICK_IPC_PICKED, one
// path each, when set). No network listener is opened.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "async/blocking_pool.hpp"
#include "async/runtime.hpp"
#include "commands/command_handler.hpp"
#include "commands/driver/headless_shell.hpp"
#include "commands/driver/quit.hpp"
#include "mail/owed_sends.hpp"
#include "records/records.hpp"
#include "secrets/memory_credential_store.hpp"
#include "sinks/event_sinks.hpp"
#include "store/data_dir.hpp"
#include "watcher/watcher.hpp"

namespace tw::driver {
namespace {

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard guard(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  void event(std::string_view name, std::string_view payload) {
    std::string text = R"({"event":)";
    json::write_string(text, name);
    text += R"(,"payload":)";
    text += payload;
    text += '}';
    line(text);
  }

 private:
  std::mutex mutex_;
};

// Compact JSON of an IPC value: the arguments travel on as text.
void write_value(std::string& out, const json::IpcValue& value) {
  using Kind = json::IpcValue::Kind;
  switch (value.kind()) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case Kind::number:
      out += value.text();
      return;
    case Kind::string:
      json::write_string(out, value.text());
      return;
    case Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.items()) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      return;
    }
    case Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : value.members()) {
        json::write_key(out, first, member.key);
        write_value(out, member.value);
      }
      out += '}';
      return;
    }
  }
}

class Outstanding {
 public:
  void add() {
    std::lock_guard guard(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard guard(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock guard(mutex_);
    idle_.wait(guard, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

std::string reply_line(const std::string& id, bool ok, const std::string& text) {
  std::string line = R"({"id":)" + id + R"(,"ok":)" + (ok ? "true" : "false");
  if (ok) {
    line += R"(,"value":)" + text;
  } else {
    line += R"(,"error":)";
    json::write_string(line, text);
  }
  line += '}';
  return line;
}

int run(const std::filesystem::path& data_dir, std::string pause_at) {
  // Before the runtime starts: OpenSSL's exit cleanup, registered first,
  // then runs after the runtime's threads have ended and leaves no thread's
  // OpenSSL state behind.
  OPENSSL_init_ssl(0, nullptr);
  DATA_DIR.set(data_dir);
  Output output;
  if (!pause_at.empty()) {
    set_send_checkpoint([&output, pause_at](std::string_view point) {
      if (point != pause_at) return;
      std::string payload;
      json::write_string(payload, point);
      output.event("paused", payload);
      std::mutex never;
      std::condition_variable forever;
      std::unique_lock guard(never);
      forever.wait(guard, [] { return false; });
    });
  }
  // {"event":"watching","payload":"<account id>"}: the account's watcher
  // has its baseline, so mail delivered from now on is new to it.
  WatcherSettings watchers;
  watchers.watching = [&output](const std::string& account_id) {
    std::string payload;
    json::write_string(payload, account_id);
    output.event("watching", payload);
  };
  configure_watchers(std::move(watchers));
  install_mail_event_sink([&output](const MailEvent& event) {
    std::string payload;
    json::write(payload, event);
    output.event("mail-event", payload);
  });
  install_new_mail_sink([&output](const std::string& account_id, const std::vector<MessageSummary>& messages) {
    std::string payload = R"({"accountId":)";
    json::write_string(payload, account_id);
    payload += R"(,"messages":)";
    json::write(payload, messages);
    payload += '}';
    output.event("new-mail", payload);
  });

  Runtime& runtime = Runtime::shared();
  CommandServices services;
  services.executor = runtime.executor();
  services.shell = std::make_shared<HeadlessShell>(
      [&output](std::string_view event, std::string_view payload) { output.event(event, payload); });
  auto credentials = std::make_shared<MemoryCredentialStore>();
  // A test whose mailbox is out of reach cannot store a password through the
  // commands, which prove it against the server first.
  if (const char* preset = std::getenv("TARNWICK_IPC_PASSWORD")) {
    const std::string_view entry(preset);
    const std::size_t split = entry.find('=');
    if (split != std::string_view::npos) {
      (void)credentials->write_secret(std::string(entry.substr(0, split)), entry.substr(split + 1));
    }
  }
  services.credentials = credentials;
  auto handler = make_command_handler(std::move(services));

  Outstanding outstanding;
  std::uint64_t sequence = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ++sequence;
    auto call = json::parse_ipc_value(line);
    const json::IpcValue* cmd = call ? call->find("cmd") : nullptr;
    const json::IpcValue* id = call ? call->find("id") : nullptr;
    std::string id_text;
    if (id) {
      write_value(id_text, *id);
    } else {
      id_text = std::to_string(sequence);
    }
    if (!cmd || cmd->kind() != json::IpcValue::Kind::string) {
      output.line(reply_line(id_text, false, "a line is {\"cmd\":NAME,\"args\":{...}}"));
      continue;
    }
    std::string args = "{}";
    if (const json::IpcValue* given = call->find("args")) {
      args.clear();
      write_value(args, *given);
    }
    outstanding.add();
    InvokeResponder responder(cmd->text(), [&output, &outstanding, id_text](bool ok, std::string text) {
      output.line(reply_line(id_text, ok, text));
      outstanding.done();
    });
    if (!handler(InvokeCall{cmd->text(), std::move(args), "main"}, responder)) {
      responder.reject(unknown_command_text(cmd->text()));
    }
  }
  outstanding.wait_idle();

  boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), quit_sequence(), boost::asio::use_future).get();
  // What the quit left running (a send's finisher, a logout past its limit)
  // stops here, while the output and the sinks it reports to still exist.
  runtime.stop();
  BlockingPool::shared().join();
  return 0;
}

}  // namespace
}  // namespace tw::driver

int main(int argc, char** argv) {
  const bool paused = argc == 4 && std::string(argv[2]) == "--pause-at";
  if (argc != 2 && !paused) {
    std::fprintf(stderr, "usage: tarnwick-ipc DATA_DIR [--pause-at POINT]\n");
    return 2;
  }
  return tw::driver::run(argv[1], paused ? argv[3] : "");
}
