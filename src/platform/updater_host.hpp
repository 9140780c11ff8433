#pragma once
// The running program as the updater's framework commands need it.

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "updater/updater.hpp"

namespace tw {

// What the updater's commands need of the running program.
struct UpdaterHost {
  UpdaterConfig config;
  boost::asio::any_io_executor executor;
  // One message of a download's progress channel: an event of the calling
  // window's page.
  std::function<void(std::string_view event, std::string payload)> emit;
  // Ends the main loop so that the program starts anew.
  std::function<void()> restart;
};

}  // namespace tw
