#include "records/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "records/compact_list.hpp"
#include "records/message.hpp"

namespace tw {
namespace {

// Packed texts outlive the summary they were packed in, in any order of
// release (the sanitizer build reports a block freed early or never).
TEST(Text, PackedTextsKeepTheirBlockUntilTheLastCopyGoes) {
  const Text shared("owner@example.org");
  const Text list_copy = shared;
  OptionalText id, reference_copy;
  Text date;
  {
    MessageSummary summary;
    summary.messageId = "<m1@example.org>";
    summary.inReplyTo = "<parent@example.org>";
    summary.references = {"<root@example.org>", "<parent@example.org>"};
    summary.subject = std::string(300, 's');
    summary.from = Address{"Ann", shared};
    summary.date = "2024-03-05T13:07:09.000Z";
    pack_summary_texts(summary);

    // The packed ones share one block; a text held twice is held once; one
    // that another record shares stays in its own block.
    EXPECT_TRUE(summary.inReplyTo->shares(summary.references[1]));
    EXPECT_FALSE(summary.references[0].shares(summary.references[1]));
    EXPECT_TRUE(summary.from->address.shares(shared));
    EXPECT_EQ(*summary.messageId, "<m1@example.org>");
    EXPECT_EQ(summary.references, (std::vector<Text>{"<root@example.org>", "<parent@example.org>"}));
    EXPECT_EQ(summary.subject, std::string(300, 's'));
    EXPECT_EQ(summary.from->name, "Ann");
    EXPECT_EQ(summary.date, "2024-03-05T13:07:09.000Z");
    id = summary.messageId;
    reference_copy = summary.references[1];
    date = summary.date;
  }
  EXPECT_EQ(id, "<m1@example.org>");
  id.reset();
  EXPECT_EQ(reference_copy, "<parent@example.org>");
  reference_copy.reset();
  EXPECT_EQ(date, "2024-03-05T13:07:09.000Z");
  EXPECT_EQ(shared, "owner@example.org");
}

// None and the empty text are two values, in memory and in JSON; a copy
// shares the text, and a moved-from one keeps none as none.
TEST(OptionalText, TellsNoneFromTheEmptyText) {
  const OptionalText none, empty(""), some("Ann");
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(none, std::nullopt);
  EXPECT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_NE(none, empty);
  EXPECT_NE(none, "");
  EXPECT_EQ(empty, "");
  EXPECT_EQ(some, "Ann");
  EXPECT_EQ(none.value_or("x"), "x");
  EXPECT_EQ(some.value_or("x"), "Ann");
  EXPECT_THROW((void)none.value(), std::bad_optional_access);

  OptionalText copy = some;
  EXPECT_TRUE(copy->shares(*some));
  OptionalText moved = std::move(copy);
  EXPECT_EQ(moved, "Ann");
  EXPECT_EQ(copy, "");  // NOLINT(bugprone-use-after-move): what a move leaves
  OptionalText from_none = none;
  OptionalText moved_none = std::move(from_none);
  EXPECT_FALSE(moved_none.has_value());
  EXPECT_FALSE(from_none.has_value());  // NOLINT(bugprone-use-after-move)
  moved = std::nullopt;
  EXPECT_FALSE(moved.has_value());
  moved.emplace("Bo");
  EXPECT_EQ(moved, "Bo");
  moved.reset();
  EXPECT_EQ(moved, std::nullopt);

  struct Case {
    std::string_view json;
    OptionalText name;
    std::string_view written;
  };
  const Case cases[] = {
      {R"({"address":"a@example.org"})", std::nullopt, R"({"address":"a@example.org"})"},
      {R"({"name":null,"address":"a@example.org"})", std::nullopt, R"({"address":"a@example.org"})"},
      {R"({"name":"","address":"a@example.org"})", "", R"({"name":"","address":"a@example.org"})"},
      {R"({"name":"Ann","address":"a@example.org"})", "Ann", R"({"name":"Ann","address":"a@example.org"})"},
  };
  for (const auto& c : cases) {
    const auto read = json::parse<Address>(c.json);
    ASSERT_TRUE(read.ok()) << c.json;
    EXPECT_EQ(read->name, c.name) << c.json;
    EXPECT_EQ(json::to_json(*read), c.written);
  }
}

TEST(Text, EmptyTextsHoldNothingAndCompareLikeStrings) {
  const Text empty(std::string_view{});
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(empty.shares(Text()));
  EXPECT_STREQ(empty.data(), "");
  EXPECT_EQ(empty, "");
  EXPECT_LT(Text("a"), Text("b"));
  EXPECT_EQ(Text("abc"), std::string("abc"));
  EXPECT_EQ(std::string("x") + Text("y"), "xy");
}

// A shared list is copied before a change reaches it; the other copies keep
// what they had.
TEST(CompactList, ChangesReachOnlyTheChangedCopy) {
  CompactList<Address> to{Address{std::nullopt, "a@example.org"}};
  const CompactList<Address> kept = to;
  EXPECT_TRUE(to.shares(kept));
  to.push_back(Address{"B", "b@example.org"});
  to[0].address = "c@example.org";
  CompactList<Address> changed = kept;
  changed.front().name = "A";
  EXPECT_EQ(kept, (std::vector<Address>{{std::nullopt, "a@example.org"}}));
  EXPECT_EQ(changed, (std::vector<Address>{{"A", "a@example.org"}}));
  EXPECT_EQ(to, (std::vector<Address>{{std::nullopt, "c@example.org"}, {"B", "b@example.org"}}));
  to.clear();
  EXPECT_TRUE(to.empty());
  EXPECT_EQ(to.begin(), to.end());
}

}  // namespace
}  // namespace tw
