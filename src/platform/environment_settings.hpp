#pragma once
// Variables the program puts in its own environment for the libraries it
// starts (the toolkit, WebKit and the processes WebKit launches), each only
// where the user set nothing, and takes back again: the programs the user
// opens from here and a new start of the program after an update must find
// only the user's own values.

#include <span>
#include <string_view>
#include <vector>

namespace tw {

struct EnvironmentSetting {
  std::string_view variable;
  std::string_view value;
};

// Sets every variable of `settings` the user has not set already and adds it
// to `made`. True when it set any. Call before any thread starts.
bool set_unless_present(std::span<const EnvironmentSetting> settings, std::vector<std::string_view>& made);

// Unsets every variable of `made` and empties it.
void unset_made(std::vector<std::string_view>& made);

}  // namespace tw
