#pragma once
// Desktop notifications over org.freedesktop.Notifications, with the click
// ("default" action) handed back to the program.

#include <functional>
#include <memory>
#include <string>

#include "records/error.hpp"

namespace tw {

class Notifier {
 public:
  // desktop_entry: the program's desktop entry without ".desktop".
  // Connects to the session bus and listens for clicks; create on the main
  // thread, whose main context then runs the click actions. Fails without a
  // session bus.
  static Result<std::shared_ptr<Notifier>> create(std::string app_name, std::string desktop_entry);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Shows one notification; safe from any thread. The error carries the
  // notification service's text.
  Result<void> show(const std::string& title, const std::string& body, std::function<void()> on_click);

  struct Impl;

 private:
  explicit Notifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw
