// SecretService.* runs against a real Secret Service (see run_with_keyring):
// the whole road from the coroutines through the blocking pool to libsecret
// and back. NoSecretService.* runs with a session bus that does not exist.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <optional>
#include <string>
#include <vector>

#include "secrets/run_to_end.hpp"
#include "secrets/secret_service_store.hpp"

namespace tw {
namespace {

// Counts the items another program would find for the account: by the two
// attributes alone, whatever schema wrote them.
int items_for(const std::string& user) {
  // The table has no free functions and just borrows its strings, so user must stay alive until
  // the search is over.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.tarnwick.mail"));
  g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(user.c_str()));
  GError* error = nullptr;
  // A null schema leaves matching to the attributes alone. Without SECRET_SEARCH_ALL the search
  // stops at the first match, and a duplicate item would go unnoticed.
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    // No caller expects -1, so a failed search cannot pass for an account without items.
    return -1;
  }
  int count = static_cast<int>(g_list_length(items));
  // The caller owns the list and a reference to each item in it; both are released here.
  g_list_free_full(items, g_object_unref);
  return count;
}

// Takes one account through its whole life, so the order of the steps matters: the first read
// expects a keyring with no item for this id, and the deletes at the end leave it that way again.
TEST(SecretService, StoresReadsReplacesAndDeletesPasswords) {
  CredentialStore& store = secret_service_store();
  BlockingPool pool(4);
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";

  auto missing = run_to_end(read_password(store, pool, id));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(format_command_error(missing.error()), "Auth: No matching entry found in secure storage");
  EXPECT_TRUE(run_to_end(credential_delete(store, pool, id)).ok());

  const std::string first = "p\u00e4ss w\u00f6rd \U0001F511";
  auto stored = run_to_end(store_password(store, pool, id, first));
  ASSERT_TRUE(stored.ok()) << format_command_error(stored.error());
  auto read = run_to_end(read_password(store, pool, id));
  ASSERT_TRUE(read.ok()) << format_command_error(read.error());
  EXPECT_EQ(*read, first);

  ASSERT_TRUE(run_to_end(store_password(store, pool, id, "second")).ok());
  EXPECT_EQ(*run_to_end(read_password(store, pool, id)), "second");
  // Replacing must overwrite the item; a second one with the same attributes would give 2 here.
  EXPECT_EQ(items_for(id), 1);

  // An empty password is a stored value and must not read as a missing entry.
  ASSERT_TRUE(run_to_end(store_password(store, pool, id, "")).ok());
  EXPECT_EQ(*run_to_end(read_password(store, pool, id)), "");

  EXPECT_TRUE(run_to_end(credential_delete(store, pool, id)).ok());
  EXPECT_EQ(items_for(id), 0);
  EXPECT_EQ(run_to_end(read_password(store, pool, id)).error().code, ErrorCode::auth);
  EXPECT_TRUE(run_to_end(credential_delete(store, pool, id)).ok());
}

TEST(SecretService, AccountsAreKeptApartUnderConcurrentCalls) {
  CredentialStore& store = secret_service_store();
  BlockingPool pool(4);
  boost::asio::io_context io;
  // Sized before the coroutines start and not resized afterwards, since they write to its elements
  // by index through a reference.
  std::vector<std::optional<Result<void>>> writes(6);
  for (int i = 0; i < 6; ++i) {
    // i is captured by value because the loop is over by the time io.run() carries the coroutines
    // on. The rest is captured by reference and outlives that run.
    boost::asio::co_spawn(
        io,
        [&, i]() -> boost::asio::awaitable<void> {
          writes[i].emplace(
              co_await store_password(store, pool, "acc-" + std::to_string(i), "pw-" + std::to_string(i)));
        },
        boost::asio::detached);
  }
  // Returns when no work is left, which is after all six writes have ended; six calls compete for
  // a pool of four.
  io.run();
  for (auto& write : writes) {
    ASSERT_TRUE(write.has_value());
    ASSERT_TRUE(write->ok()) << format_command_error(write->error());
  }
  // Each account has its own password, so a mix-up between calls shows as a wrong number. The
  // deletes clear the keyring for another run.
  for (int i = 0; i < 6; ++i) {
    const std::string id = "acc-" + std::to_string(i);
    EXPECT_EQ(*run_to_end(read_password(store, pool, id)), "pw-" + std::to_string(i));
    EXPECT_TRUE(run_to_end(credential_delete(store, pool, id)).ok());
  }
}

TEST(NoSecretService, EveryCallIsAStorageErrorAndNothingFallsBack) {
  CredentialStore& store = secret_service_store();
  BlockingPool pool(1);
  // Just the start is compared, because the rest of the message is detail that can differ between
  // systems.
  const std::string unreachable = "Storage: Couldn't access platform secure storage: ";
  auto stored = run_to_end(store_password(store, pool, "acc", "secret-password"));
  ASSERT_FALSE(stored.ok());
  EXPECT_TRUE(format_command_error(stored.error()).starts_with(unreachable)) << format_command_error(stored.error());
  // Error texts can be shown or logged, so the password being stored must not appear in one.
  EXPECT_EQ(format_command_error(stored.error()).find("secret-password"), std::string::npos);
  auto read = run_to_end(read_password(store, pool, "acc"));
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(format_command_error(read.error()).starts_with(unreachable)) << format_command_error(read.error());
  auto deleted = run_to_end(credential_delete(store, pool, "acc"));
  ASSERT_FALSE(deleted.ok());
  EXPECT_TRUE(format_command_error(deleted.error()).starts_with(unreachable));
}

}  // namespace
}  // namespace tw
