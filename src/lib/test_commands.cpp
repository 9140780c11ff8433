#ifdef TARNWICK_E2E
#include "lib/test_commands.hpp"

#include <boost/asio/post.hpp>

namespace tw {
namespace {

class TestCommands : public InvokeHandler {
 public:
  explicit TestCommands(AppShell shell) : shell_(std::move(shell)) {}

  bool invoke(const InvokeCall& call, InvokeResponder& responder) override {
    if (call.command != "e2e_emit") return false;
    boost::asio::post(shell_.executor(), [shell = shell_, payload = call.payload,
                                          responder = std::move(responder)]() mutable {
      shell.emit("main", "mail-event", payload);
      responder.resolve("null");
    });
    return true;
  }

 private:
  AppShell shell_;
};

}  // namespace

std::shared_ptr<InvokeHandler> make_test_commands(AppShell shell) {
  return std::make_shared<TestCommands>(std::move(shell));
}

}  // namespace tw
#endif
