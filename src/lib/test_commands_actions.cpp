#ifdef TARNWICK_E2E
#include <boost/asio/post.hpp>
#include <string>
#include <vector>

#include "lib/main_window.hpp"
#include "lib/test_commands.hpp"
#include "records/events.hpp"
#include "records/record.hpp"

namespace tw {
namespace {

struct DroppedFiles {
  std::vector<std::string> paths;
};

}  // namespace

template <>
struct json::Record<DroppedFiles> {
  static constexpr std::string_view expecting = "struct DroppedFiles";
  static constexpr auto fields = std::tuple{json::required("paths", &DroppedFiles::paths)};
};

// The window's own drop path from the moment the toolkit hands over the
// paths: the native drag cannot be driven from the automation session.
void drop_files_on_main(const AppShell& shell, const InvokeCall& call, InvokeResponder& responder) {
  auto dropped = json::parse<DroppedFiles>(call.payload);
  if (!dropped) {
    responder.reject(dropped.error());
    return;
  }
  boost::asio::post(shell.executor(), [shell, paths = std::move(dropped).value().paths,
                                       responder = std::move(responder)]() mutable {
    std::string payload;
    serialize_file_drop_event(payload, file_drop_event(DropPhase::drop, paths));
    shell.emit("main", "file-drop", std::move(payload));
    responder.resolve("null");
  });
}

}  // namespace tw
#endif
