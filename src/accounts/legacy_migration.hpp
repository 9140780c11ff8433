#pragma once
// The start-up take-over of an older installation's data, with accounts.json
// read and written as the account store does.

#include <filesystem>

namespace tw {

// Runs the migration (store/migration.hpp) from the legacy folders directly
// below `data_home`, normally user_data_home(). Silent; never fails.
void migrate_legacy_data(const std::filesystem::path& data_home);

}  // namespace tw
