// Write-then-read gives an equal record for every record type with a reader.

#include "forms_access.hpp"
#include "record_gen.hpp"

namespace tw {
namespace {

constexpr int ROUNDS = 300;

template <typename T, typename Make>
void expect_text_round_trip(Make make) {
  // A fixed seed makes a failing record come up again on the next run, and each record type starts
  // from the same stream.
  testing::RecordGen gen(7);
  for (int i = 0; i < ROUNDS; ++i) {
    const T record = make(gen);
    const std::string json = testing::written(record);
    const auto back = testing::read_back<T>(json);
    // Ends this function only: the calling test goes on with its next record type, so one run can
    // show failures in several.
    ASSERT_TRUE(back.has_value()) << json;
    EXPECT_EQ(*back, record) << json;
  }
}

template <typename T, typename Make>
void expect_ipc_round_trip(Make make) {
  // A different seed from the text route, so Draft and MessageRef, which take both routes, are
  // tried with other values here.
  testing::RecordGen gen(11);
  for (int i = 0; i < ROUNDS; ++i) {
    const T record = make(gen);
    const std::string json = testing::written(record);
    const auto back = testing::decode_back<T>(json);
    ASSERT_TRUE(back.has_value()) << json;
    EXPECT_EQ(*back, record) << json;
  }
}

TEST(RoundTrip, EveryRecordReadFromText) {
  // The list holds zero to three accounts, so the empty array is read back as well.
  expect_text_round_trip<std::vector<Account>>([](auto& g) { return g.list([&] { return g.account(); }); });
  expect_text_round_trip<ServerSettings>([](auto& g) { return g.server_settings(); });
  expect_text_round_trip<Identity>([](auto& g) { return g.identity(); });
  expect_text_round_trip<MessageRef>([](auto& g) { return g.message_ref(); });
  expect_text_round_trip<FolderCache>([](auto& g) { return g.folder_cache(); });
  expect_text_round_trip<MessageDetail>([](auto& g) { return g.message_detail(); });
  expect_text_round_trip<Draft>([](auto& g) { return g.draft(); });
  expect_text_round_trip<std::vector<Folder>>([](auto& g) { return g.list([&] { return g.folder(); }); });
  expect_text_round_trip<Settings>([](auto& g) { return g.settings(); });
  expect_text_round_trip<ContactMap>([](auto& g) { return g.contact_map(); });
}

// The argument records have no writer of their own; the generic one stands
// in, so that every field type is decoded back.
TEST(RoundTrip, EveryDecodableRecordFromIpcValue) {
  expect_ipc_round_trip<Draft>([](auto& g) { return g.draft(); });
  expect_ipc_round_trip<MessageRef>([](auto& g) { return g.message_ref(); });
  expect_ipc_round_trip<std::vector<MessageRef>>([](auto& g) { return g.list([&] { return g.message_ref(); }); });
  expect_ipc_round_trip<AccountInput>([](auto& g) { return g.account_input(); });
  expect_ipc_round_trip<AccountUpdate>([](auto& g) { return g.account_update(); });
  expect_ipc_round_trip<SettingsPatch>([](auto& g) { return g.settings_patch(); });
  expect_ipc_round_trip<ListOptions>([](auto& g) { return g.list_options(); });
}

TEST(RoundTrip, TextSurvivesByteForByte) {
  Identity identity{"Tab\there \u00E4\u20AC\U0001F600 \x01 \x7F", "a/b\\c\"d"};
  // The tab gets its short escape and byte 1 the four-digit hex escape; the slash, the DEL byte
  // and the letters beyond ASCII go out as they are.
  EXPECT_EQ(testing::written(identity),
            "{\"name\":\"Tab\\there \u00E4\u20AC\U0001F600 \\u0001 \x7F\",\"address\":\"a/b\\\\c\\\"d\"}");
  // Reading takes escapes the writer does not produce here: an escaped slash, and the pair d83d
  // de00, which joins to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  EXPECT_EQ(testing::read_back<Identity>(R"({"name":"\/\u00e4\ud83d\ude00","address":""})")->name,
            "/\u00E4\U0001F600");
}

TEST(RoundTrip, LargeFolderCache) {
  testing::RecordGen gen(3);
  FolderCache cache{1, 2500, {}, 2500, true};
  // The counter is unsigned and the loop stops at 0, so uids run from 2500 down to 1. They replace
  // the random ones to make the order checkable at both ends.
  for (std::uint32_t uid = 2500; uid > 0; --uid) {
    MessageSummary summary = gen.message_summary();
    summary.uid = uid;
    cache.messages.push_back(std::move(summary));
  }
  const std::string json = testing::written(cache);
  const auto back = testing::read_back<FolderCache>(json);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->messages.size(), 2500u);
  EXPECT_EQ(back->messages.front().uid, 2500u);
  EXPECT_EQ(back->messages.back().uid, 1u);
  EXPECT_EQ(*back, cache);
}

TEST(RoundTrip, DetailWithMultiMegabyteHtml) {
  MessageDetail detail;
  detail.accountId = "a1";
  detail.folder = "INBOX";
  detail.uid = 1;
  std::string html = "<p>Bild: <img src=\"data:image/png;base64,";
  while (html.size() < 8 * 1024 * 1024) html += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  // After at least 8 MiB without a newline or backslash come a quote, a letter beyond ASCII, a
  // backslash and a newline, so escaping must still work at the far end.
  html += "\"> \u00E4\"\\\n</p>";
  // Copied, not moved, since the size and a slice of html are used in the attachment.
  detail.html = html;
  detail.attachments = {{0, "big.png", "image/png", html.size(), "data:image/png;base64," + html.substr(40, 3000000)}};
  const std::string json = testing::written(detail);
  const auto back = testing::read_back<MessageDetail>(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, detail);
}

}  // namespace
}  // namespace tw
