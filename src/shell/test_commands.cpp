#ifdef TARNWICK_E2E
#include "shell/test_commands.hpp"

#include <boost/asio/post.hpp>

#include "platform/test_record.hpp"

namespace tw {
namespace {

class TestCommands : public InvokeHandler {
 public:
  TestCommands(AppShell shell, FileDropHook file_drop, std::shared_ptr<InvokeHandler> next)
      : shell_(std::move(shell)), file_drop_(std::move(file_drop)), next_(std::move(next)) {}

  bool invoke(const InvokeCall& call, InvokeResponder& responder) override {
    if (call.command == "e2e_records") {
      responder.resolve(test_events_json());
      return true;
    }
    if (invoke_desktop_test_command(shell_, call, responder)) return true;
    if (call.command == "e2e_drop") {
      drop_files_for_test(shell_, file_drop_, call, responder);
      return true;
    }
    if (invoke_update_test_command(call, responder)) return true;
    if (call.command != "e2e_emit") return next_ && next_->invoke(call, responder);
    boost::asio::post(shell_.executor(), [shell = shell_, payload = call.payload,
                                          responder = std::move(responder)]() mutable {
      shell.emit("main", "mail-event", payload);
      responder.resolve("null");
    });
    return true;
  }

 private:
  AppShell shell_;
  FileDropHook file_drop_;
  std::shared_ptr<InvokeHandler> next_;
};

}  // namespace

std::shared_ptr<InvokeHandler> make_test_commands(AppShell shell, FileDropHook file_drop,
                                                  std::shared_ptr<InvokeHandler> next) {
  return std::make_shared<TestCommands>(std::move(shell), std::move(file_drop), std::move(next));
}

}  // namespace tw
#endif
