/*
 * Runs the three password coroutines against an in-memory store and against one that fails on
 * purpose, and checks the exact error texts. The fixture's helpers go through run_to_end, which
 * returns once the coroutine has finished, so the steps of a test run strictly one after another.
 * Errors are judged twice: by the formatted text with its code in front, and by a kind that is
 * passwordStore when the store is at fault and empty when the password is just absent.
 */
#include "secrets/credential_store.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <optional>
#include <string>
#include <thread>

#include "secrets/memory_credential_store.hpp"
#include "secrets/run_to_end.hpp"

namespace tw {
namespace {

// GoogleTest builds a new fixture for each test, so entries never carry over and tests may reuse
// an account id.
class Credentials : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the store outlives the pool whose threads call it.
  MemoryCredentialStore store;
  BlockingPool pool{2};

  Result<void> store_pw(const std::string& id, const std::string& password) {
    return run_to_end(store_password(store, pool, id, password));
  }
  Result<std::string> read_pw(const std::string& id) { return run_to_end(read_password(store, pool, id)); }
  Result<void> delete_pw(const std::string& id) { return run_to_end(credential_delete(store, pool, id)); }
};

TEST_F(Credentials, RoundTripKeepsEveryCharacter) {
  // The last password needs its explicit length of 10: built from the literal alone, the string
  // would end at the NUL and hold just "nul".
  const std::string passwords[] = {"hunter2", "p\u00e4ss w\u00f6rd \u20ac", "\U0001F511 key \U00010348", "",
                                   std::string("nul\0inside", 10)};
  // All go under one account, so each round also replaces the password before it, and the empty
  // one has to read back as present, not as missing.
  for (const auto& password : passwords) {
    ASSERT_TRUE(store_pw("acc-1", password).ok());
    auto read = read_pw("acc-1");
    ASSERT_TRUE(read.ok()) << format_command_error(read.error());
    EXPECT_EQ(*read, password);
  }
}

TEST_F(Credentials, StoringAgainReplacesTheEntry) {
  ASSERT_TRUE(store_pw("acc-1", "first").ok());
  ASSERT_TRUE(store_pw("acc-1", "second").ok());
  ASSERT_TRUE(store_pw("acc-2", "other").ok());
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(*read_pw("acc-1"), "second");
  EXPECT_EQ(*read_pw("acc-2"), "other");
}

TEST_F(Credentials, MissingEntryReadsAsAuthAndDeletesAsSuccess) {
  auto missing = read_pw("nobody");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(format_command_error(missing.error()), "Auth: No matching entry found in secure storage");
  // A password that is not there is a sign-in matter, not a broken store.
  EXPECT_EQ(missing.error().kind, std::nullopt);
  EXPECT_TRUE(delete_pw("nobody").ok());

  ASSERT_TRUE(store_pw("acc-1", "pw").ok());
  EXPECT_TRUE(delete_pw("acc-1").ok());
  EXPECT_EQ(read_pw("acc-1").error().code, ErrorCode::auth);
}

TEST_F(Credentials, PasswordsOverTheLimitAreRefusedWithoutWriting) {
  const std::string too_long_text =
      "Storage: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  // U+00E4 takes two bytes in UTF-8 but one UTF-16 unit, so 1280 of them are 2560 bytes in UTF-16,
  // just at the limit.
  std::string bmp_1280;
  for (int i = 0; i < 1280; ++i) bmp_1280 += "\u00e4";
  // U+1F511 is a surrogate pair in UTF-16: 640 characters make 1280 units.
  std::string astral_640;
  for (int i = 0; i < 640; ++i) astral_640 += "\U0001F511";
  struct Case {
    std::string password;
    bool stored;
  };
  // In the last case substr(4) drops one four-byte character, leaving 639 * 2 = 1278 units, and
  // "ab" fills them up to 1280 again.
  const Case cases[] = {
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
      {bmp_1280, true},
      {bmp_1280 + "a", false},
      // A character outside the Basic Multilingual Plane counts as two units.
      {astral_640, true},
      {astral_640 + "a", false},
      {astral_640.substr(4) + "ab", true},
  };
  for (const auto& c : cases) {
    // A known password goes in first, so that a refused write can be seen to have left it alone.
    ASSERT_TRUE(store_pw("acc", "before").ok());
    auto stored = store_pw("acc", c.password);
    EXPECT_EQ(stored.ok(), c.stored) << c.password.size();
    if (c.stored) {
      EXPECT_EQ(*read_pw("acc"), c.password);
    } else {
      EXPECT_EQ(format_command_error(stored.error()), too_long_text);
      EXPECT_EQ(stored.error().kind, ErrorKind::passwordStore);
      EXPECT_EQ(*read_pw("acc"), "before");
    }
  }
}

TEST_F(Credentials, SecretThatIsNotTextCannotBeRead) {
  // Written straight to the store, past store_password; the bytes FF and FE never occur in UTF-8.
  ASSERT_TRUE(store.write_secret("acc", "abc\xff\xfe").ok());
  auto read = read_pw("acc");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(format_command_error(read.error()), "Storage: Data is not UTF-8 encoded");
  EXPECT_EQ(read.error().kind, ErrorKind::passwordStore);
}

// A store that fails every call in one of two ways, and notes where it ran.
class BrokenStore final : public CredentialStore {
 public:
  explicit BrokenStore(bool throws) : throws_(throws) {}
  std::thread::id ran_on;

  Result<std::optional<std::string>> read_secret(const std::string&) override {
    fail();
    return refusal();
  }
  Result<void> write_secret(const std::string&, std::string_view) override {
    fail();
    return refusal();
  }
  Result<void> delete_secret(const std::string&) override {
    fail();
    return refusal();
  }

 private:
  bool throws_;
  void fail() {
    // Noted before the throw, so the thread is known in both modes.
    ran_on = std::this_thread::get_id();
    if (throws_) throw std::runtime_error("store crashed");
  }
  static CommandError refusal() {
    return command_error_new(ErrorCode::storage, "Platform secure storage failure: refused");
  }
};

// Every failure of the store is told apart from a file's by its kind, whatever its words.
TEST(CredentialFailures, StoreErrorsPassThroughAndDeadJobsAreStorage) {
  // Both rounds share this pool: after a job has thrown, the later calls must still get their turn
  // on it.
  BlockingPool pool(1);
  for (bool throws : {false, true}) {
    BrokenStore store(throws);
    // The exception's own words, "store crashed", are not passed on; a fixed text takes their
    // place.
    const std::string expected =
        throws ? "Storage: background task failed" : "Storage: Platform secure storage failure: refused";
    auto stored = run_to_end(store_password(store, pool, "acc", "secret-password"));
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(format_command_error(stored.error()), expected);
    EXPECT_EQ(stored.error().kind, ErrorKind::passwordStore);
    // run_to_end drives the coroutine on the test's thread, so a different id shows that the
    // blocking call was made elsewhere.
    EXPECT_NE(store.ran_on, std::this_thread::get_id());
    auto read = run_to_end(read_password(store, pool, "acc"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(format_command_error(read.error()), expected);
    EXPECT_EQ(read.error().kind, ErrorKind::passwordStore);
    auto deleted = run_to_end(credential_delete(store, pool, "acc"));
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(format_command_error(deleted.error()), expected);
    EXPECT_EQ(deleted.error().kind, ErrorKind::passwordStore);
  }
}

}  // namespace
}  // namespace tw
