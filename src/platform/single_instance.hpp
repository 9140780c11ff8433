#pragma once
// One running program per user session. The first process owns the
// application's name on the session bus; a later launch hands its argument
// list and working folder to it and ends without a window.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct SecondLaunch {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Role {
    primary,     // this process runs the program
    handed_over  // another process took the launch: end now with exit_code
  };

  // Claims `app_id` on the session bus. Without a session bus the process
  // runs on its own as the primary instance (GLib registers it unclaimed).
  // Meeting a running instance that is ending (it holds the name but answers
  // no more), the launch waits for it to end and claims the name again, a
  // few times over a few seconds, so it reaches the instance that runs then
  // or becomes that instance itself.
  static std::unique_ptr<SingleInstance> acquire(std::string_view app_id, int argc, char** argv);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  int exit_code() const { return exit_code_; }

  // Where later launches go; called on the thread running the default main
  // context (the main thread). Launches that come before a handler is set
  // are kept and handed over when it is. The handler answers whether it took
  // the launch. One it declines (the program is ending) is left waiting
  // until this guard ends and then told it was not taken, so that the launch
  // claims the name again and reaches the instance that runs after this one.
  void on_second_launch(std::function<bool(SecondLaunch)> handler);

  struct Impl;

 private:
  SingleInstance() = default;
  Role role_ = Role::primary;
  int exit_code_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw
