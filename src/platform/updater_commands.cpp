// The page's update flow over the framework commands "updater.check",
// "updater.download", "updater.install" and "process.restart". Offers and
// downloaded packages stay in the back end; the page holds their handles.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <charconv>
#include <cstdint>
#include <memory>

#include "async/blocking_pool.hpp"
#include "async/deadline.hpp"
#include "platform/framework_commands.hpp"
#include "platform/updater_host.hpp"
#include "records/json_writer.hpp"
#include "updater/restart.hpp"

namespace tw {
namespace {

namespace asio = boost::asio;

// Ten minutes: the limit when the page names none, and the ceiling for one it names.
constexpr std::uint32_t MAX_CHECK_MS = 600'000;

// Takes a number only when it fills the whole text: "12" passes, while "12x", " 12", an empty text
// and, for 32 bits, 4294967296 give nothing.
template <typename T>
std::optional<T> number_arg(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The handle goes out with the offer's fields, because download and install name the offer by its
// rid.
std::string offer_json(std::uint32_t rid, const UpdateOffer& offer) {
  std::string out = "{";
  bool first = true;
  json::write_key(out, first, "rid");
  json::write_u64(out, rid);
  json::write_key(out, first, "currentVersion");
  json::write_string(out, offer.current_version);
  json::write_key(out, first, "version");
  json::write_string(out, offer.version);
  json::write_key(out, first, "date");
  json::write_string(out, offer.date);
  json::write_key(out, first, "body");
  json::write_string(out, offer.body);
  json::write_key(out, first, "rawJson");
  json::write_string(out, offer.raw_json);
  out += '}';
  return out;
}

// An empty key leaves out "data" altogether, as for Finished. A key without a value keeps an empty
// "data" object, as for a Started message whose length is unknown. A chunk of 4096 bytes gives
// "data" the single member "chunkLength" with 4096.
std::string progress_message(std::string_view event, std::string_view key, std::optional<std::uint64_t> value) {
  std::string out = "{";
  bool first = true;
  json::write_key(out, first, "event");
  json::write_string(out, event);
  if (!key.empty()) {
    json::write_key(out, first, "data");
    out += '{';
    if (value) {
      bool inner = true;
      json::write_key(out, inner, key);
      json::write_u64(out, *value);
    }
    out += '}';
  }
  out += '}';
  return out;
}

using Answer = std::function<bool(bool ok, std::string text)>;

// The result has three layers, tested in order: nothing when the deadline passed, an error when
// the check failed, and an empty value when there is no update, which is answered as a success
// with null. The table is held by reference and must outlive the coroutine.
asio::awaitable<void> check(UpdaterConfig config, std::uint32_t limit_ms, ResourceTable& resources, Answer answer) {
  auto checked = co_await with_deadline(std::chrono::milliseconds(limit_ms), check_for_update(config));
  if (!checked) {
    answer(false, "the update check timed out");
  } else if (!*checked) {
    answer(false, format_command_error(checked->error()));
  } else if (!checked->value()) {
    answer(true, "null");
  } else {
    auto offer = std::make_shared<UpdateOffer>(std::move(*checked->value()));
    const std::uint32_t rid = resources.add(offer);
    answer(true, offer_json(rid, *offer));
  }
}

asio::awaitable<void> download(UpdaterConfig config, std::shared_ptr<UpdateOffer> offer, std::string channel,
                               std::function<void(std::string_view, std::string)> emit, ResourceTable& resources,
                               Answer answer) {
  // The callbacks refer to channel and emit, which are by-value parameters in the coroutine's
  // frame and so stay valid while the download is awaited.
  BodyProgress progress{
      .started = [&](std::optional<std::uint64_t> length) {
        emit(channel, progress_message("Started", "contentLength", length));
      },
      .chunk = [&](std::size_t n) { emit(channel, progress_message("Progress", "chunkLength", n)); }};
  auto package = co_await download_update(config, *offer, std::move(progress));
  if (!package) {
    answer(false, format_command_error(package.error()));
    co_return;
  }
  // Sent only after a successful download, and before the answer that carries the package's
  // handle.
  emit(channel, progress_message("Finished", "", std::nullopt));
  const std::uint32_t rid = resources.add(std::make_shared<UpdatePackage>(std::move(package).value()));
  answer(true, std::to_string(rid));
}

asio::awaitable<void> install(UpdaterConfig config, std::shared_ptr<UpdateOffer> offer,
                              std::shared_ptr<UpdatePackage> package, Answer answer) {
  // install_update is a synchronous call, so it runs on the blocking pool instead of holding a
  // thread of the executor. The job's own shared pointers keep offer and package alive if the page
  // closes their handles meanwhile.
  auto job = [config = std::move(config), offer, package]() -> std::optional<CommandError> {
    auto installed = install_update(config, *offer, *package);
    if (!installed) return installed.error();
    return std::nullopt;
  };
  auto outcome = co_await BlockingPool::shared().run(std::move(job));
  if (!outcome) {
    answer(false, format_command_error(outcome.error()));
  } else if (*outcome) {
    answer(false, format_command_error(**outcome));
  } else {
    answer(true, "null");
  }
}

}  // namespace

bool answers_later(FrameworkCommandId id) {
  if (id.area == "process") return id.command == "restart";
  return id.area == "updater" && (id.command == "check" || id.command == "download" || id.command == "install");
}

// True means the call was taken, even if it was refused; false leaves it to the caller with the
// responder untouched. Arguments are checked here, before a coroutine starts.
bool FrameworkCommands::run_later(FrameworkCommandId id, std::span<const std::string> args, CallOrigin origin,
                                  InvokeResponder& responder, const UpdaterHost& host) {
  if (!answers_later(id)) return false;
  const bool restart = id.area == "process";
  const std::string name = std::string(id.area) + "." + std::string(id.command);
  if (!capability_allows(id, origin)) {
    responder.reject(not_allowed_text(id.area, id.command));
    return true;
  }
  // Each coroutine gets a copy, since it can outlive this call and the responder reference.
  Answer answer = responder.share();
  auto refuse = [&](std::string_view key, std::string_view reason) {
    answer(false, invalid_argument_text(name, key, reason));
    return true;
  };

  if (restart) {
    request_restart();
    // The page is answered before host.restart() ends the main loop.
    answer(true, "null");
    host.restart();
    return true;
  }

  if (id.command == "check") {
    std::uint32_t limit_ms = MAX_CHECK_MS;
    if (args.size() > 1) return refuse("args", "expected at most a time limit");
    if (args.size() == 1) {
      const auto given = number_arg<std::uint32_t>(args[0]);
      // Zero is refused, not read as "no limit"; 900000 passes and is cut to 600000.
      if (!given || *given == 0) return refuse("timeout", "not a time limit in milliseconds");
      limit_ms = std::min(*given, MAX_CHECK_MS);
    }
    // Each command gets a strand of its own, so its steps do not overlap while other commands can
    // run beside it. Detached drops the coroutine's result: answer is its way back to the page.
    asio::co_spawn(asio::make_strand(host.executor), check(host.config, limit_ms, resources_, answer),
                   asio::detached);
    return true;
  }

  if (args.empty()) return refuse("args", "expected the update's handle");
  const auto rid = number_arg<std::uint32_t>(args[0]);
  // An unreadable number, a closed handle and the handle of a downloaded package all end in the
  // same refusal.
  std::shared_ptr<UpdateOffer> offer = rid ? resources_.get<UpdateOffer>(*rid) : nullptr;
  if (!offer) return refuse("rid", "no such update");

  if (id.command == "download") {
    if (args.size() != 2) return refuse("args", "expected the update's handle and a progress channel");
    if (!is_valid_event_name(args[1])) return refuse("onEvent", "not a valid channel");
    asio::co_spawn(asio::make_strand(host.executor),
                   download(host.config, offer, args[1], host.emit, resources_, answer), asio::detached);
    return true;
  }

  if (args.size() != 2) return refuse("args", "expected the update's handle and the download's handle");
  const auto bytes_rid = number_arg<std::uint32_t>(args[1]);
  std::shared_ptr<UpdatePackage> package = bytes_rid ? resources_.get<UpdatePackage>(*bytes_rid) : nullptr;
  if (!package) return refuse("bytesRid", "no such download");
  asio::co_spawn(asio::make_strand(host.executor), install(host.config, offer, package, answer),
                 asio::detached);
  return true;
}

}  // namespace tw
