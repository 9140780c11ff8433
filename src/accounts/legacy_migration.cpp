/*
 * Hands the account store's parser and serializer to the general migration, so both use one
 * accounts.json format.
 */
#include "accounts/legacy_migration.hpp"

#include "accounts/account_store.hpp"
#include "store/migration.hpp"
#include "store/record_reader.hpp"

namespace tw {

void migrate_legacy_data(const std::filesystem::path& data_home) {
  migrate_legacy_data(data_home, record_reader(parse_account_list), serialize_account_list);
}

}  // namespace tw
