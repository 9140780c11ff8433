#pragma once
// Waiting for a Shell answer (a dialog, the opener) without holding a
// runtime worker: the command's task is suspended until the callback runs,
// from whatever thread the desktop answers on.

#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/pending_wait.hpp"

namespace tw::commands {

// Calls `start` with a callback and resumes with the value it is given. A
// callback that is dropped without being called answers `fallback` (a
// dialog that went away counts as cancelled), so no command waits forever.
template <typename T, typename Start>
boost::asio::awaitable<T> await_shell(Start start, T fallback) {
  struct Slot {
    std::mutex mutex;
    std::optional<T> value;
    std::shared_ptr<PendingWait> done = PendingWait::create();
  };
  struct Holder {
    std::shared_ptr<Slot> slot;
    ~Holder() { slot->done->complete(); }
    void answer(T value) {
      {
        std::lock_guard guard(slot->mutex);
        if (!slot->value) slot->value.emplace(std::move(value));
      }
      slot->done->complete();
    }
  };
  auto slot = std::make_shared<Slot>();
  {
    auto holder = std::make_shared<Holder>();
    holder->slot = slot;
    std::function<void(T)> callback = [holder](T value) { holder->answer(std::move(value)); };
    start(std::move(callback));
  }
  if (auto ec = co_await slot->done->wait()) throw boost::system::system_error(ec);
  std::lock_guard guard(slot->mutex);
  co_return slot->value ? std::move(*slot->value) : std::move(fallback);
}

}  // namespace tw::commands
