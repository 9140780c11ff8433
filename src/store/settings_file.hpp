#pragma once
// settings.json in the data directory: read afresh by everyone who needs a
// preference, written only by apply_settings_patch.

#include "records/error.hpp"
#include "records/settings.hpp"

namespace tw {

// The stored settings; the defaults when the file is missing, unreadable or
// does not parse. Never creates or repairs the file.
Settings load_settings();

// Merges `patch` into the stored settings (the defaults when the file is
// missing or does not parse) and saves the result, also when the patch is
// empty. A file that exists but cannot be read, and a failed save, are the
// storage error with the system's reason, and the file keeps its old content.
Result<Settings> apply_settings_patch(const SettingsPatch& patch);

// Tests run `pause` between the load and the save of every patch, to hold one
// patch inside while another starts; nullptr removes it.
void set_settings_patch_pause_for_tests(void (*pause)());

}  // namespace tw
