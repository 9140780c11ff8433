/*
 * Puts the end-to-end test commands in front of another handler: invoke answers the names it knows
 * and passes the rest to the next handler, or returns false when there is none.
 */
#ifdef TARNWICK_E2E
#include "lib/test_commands.hpp"

#include <boost/asio/post.hpp>

#include "platform/test_record.hpp"

namespace tw {
namespace {

class TestCommands : public InvokeHandler {
 public:
  TestCommands(AppShell shell, std::shared_ptr<InvokeHandler> next)
      : shell_(std::move(shell)), next_(std::move(next)) {}

  bool invoke(const InvokeCall& call, InvokeResponder& responder) override {
    if (call.command == "e2e_records") {
      responder.resolve(test_events_json());
      return true;
    }
    if (call.command == "e2e_drop_files") {
      drop_files_on_main(shell_, call, responder);
      return true;
    }
    if (call.command != "e2e_emit") return next_ && next_->invoke(call, responder);
    // The task can run after invoke returns, so it owns copies of the shell and payload and takes
    // over the responder. It resolves only after emitting.
    boost::asio::post(shell_.executor(), [shell = shell_, payload = call.payload,
                                          responder = std::move(responder)]() mutable {
      shell.emit("main", "mail-event", payload);
      responder.resolve("null");
    });
    return true;
  }

 private:
  AppShell shell_;
  std::shared_ptr<InvokeHandler> next_;
};

}  // namespace

std::shared_ptr<InvokeHandler> make_test_commands(AppShell shell, std::shared_ptr<InvokeHandler> next) {
  return std::make_shared<TestCommands>(std::move(shell), std::move(next));
}

}  // namespace tw
#endif
