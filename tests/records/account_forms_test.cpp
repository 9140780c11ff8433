/*
 * Reads accounts, server settings, identities and the account input and update types from JSON and
 * writes them back, so a table row pins both an accepted spelling and the written form. Rows run
 * through text_form for file text or ipc_form for command arguments, and an expected value
 * starting with "!" stands for an error. Records may come as objects or as arrays of their values
 * in field order. The macros supply the long JSON parts, and the last test checks the line and
 * column that parse_account_list adds to its errors.
 */
#include "forms_access.hpp"

namespace tw {
namespace {

using testing::FormCase;

// The same settings are spelled as an object here and as an array in SERVER_ARRAY, so a row that
// reads the array can expect SERVER back.
#define SERVER                                                                                        \
  R"({"imapHost":"imap.example.com","imapPort":993,"imapSecurity":"tls","smtpHost":"smtp.example.com",)" \
  R"("smtpPort":465,"smtpSecurity":"starttls"})"
#define SERVER_ARRAY R"(["imap.example.com",993,"tls","smtp.example.com",465,"starttls"])"
#define DEFAULTS R"("color":"","signature":"","aliases":[],"notify":true})"
// Left open after the server value: a row adds the closing brace, or a comma and further keys.
// DEFAULTS starts without a comma and brings its own closing brace.
#define HEAD R"({"id":"a1","name":"Anna","email":"anna@example.com","server":)" SERVER

TEST(AccountForms, WrittenFormKeepsEveryKey) {
  Account account{"a1", "Anna", "anna@example.com", {"imap.example.com", 993, Security::tls, "smtp.example.com", 465,
                                                     Security::starttls}};
  // Fields left at their defaults are written out too, so a stored account has the full set of
  // keys.
  EXPECT_EQ(testing::written(account), HEAD "," DEFAULTS);
  account.color = "#aabbcc";
  // Non-ASCII letters are written as plain UTF-8, while the line break is escaped as a backslash
  // and n.
  account.signature = "Gr\u00FC\u00DFe\nAnna";
  account.aliases = {{"", "a@example.com"}, {"Info", "info@example.com"}};
  account.notify = false;
  EXPECT_EQ(testing::written(account),
            HEAD R"(,"color":"#aabbcc","signature":"Grüße\nAnna","aliases":[{"name":"","address":"a@example.com"},)"
                 R"({"name":"Info","address":"info@example.com"}],"notify":false})");
}

// Leaving out a field from color onwards gives its default. Unknown keys are skipped with all that
// is nested in them, so "extra" is gone from the written form, but a repeated known key fails. One
// bad account fails the whole list.
TEST(AccountForms, ReadingAccountListText) {
  testing::check_cases("accounts.json", testing::text_form<std::vector<Account>>,
                       {
                           {"[]", "[]"},
                           {" [ ] \n", "[]"},
                           {"[" HEAD "}]", "[" HEAD "," DEFAULTS "]"},
                           // Defaulted keys present with null are errors, not defaults.
                           {"[" HEAD R"(,"notify":null}])", "!invalid type: null, expected a boolean"},
                           {"[" HEAD R"(,"color":null}])", "!invalid type: null, expected a string"},
                           {"[" HEAD R"(,"signature":null}])", "!invalid type: null, expected a string"},
                           {"[" HEAD R"(,"aliases":null}])", "!invalid type: null, expected a sequence"},
                           {R"([{"id":"a1","name":"Anna","email":"e"}])", "!missing field `server`"},
                           {R"([{"name":"Anna","server":)" SERVER "}]", "!missing field `id`"},
                           // A capitalised key is unknown and skipped.
                           {R"([{"id":"a1","name":"Anna","Email":"e","server":)" SERVER "}]", "!missing field `email`"},
                           {"[" HEAD R"(,"extra":{"deep":[[{"x":null}]]},"notify":false}])",
                            "[" HEAD R"(,"color":"","signature":"","aliases":[],"notify":false}])"},
                           {"[" HEAD R"(,"notify":true,"notify":true}])", "!duplicate field `notify`"},
                           // Array form: four values and all defaults, fewer fail, seven keep notify true.
                           {R"([["a1","Anna","e",)" SERVER_ARRAY "]]",
                            R"([{"id":"a1","name":"Anna","email":"e","server":)" SERVER "," DEFAULTS "]"},
                           {R"([["a1","Anna","e"]])", "!invalid length 3, expected struct Account with 8 elements"},
                           {R"([["a1","Anna","e",)" SERVER_ARRAY R"(,"#fff","sig",[["n","x@y"]]]])",
                            R"([{"id":"a1","name":"Anna","email":"e","server":)" SERVER
                            R"(,"color":"#fff","signature":"sig","aliases":[{"name":"n","address":"x@y"}],"notify":true}])"},
                           {"[" HEAD R"(,"notify":true}] x)", "!trailing characters"},
                           {"{}", "!invalid type: map, expected a sequence"},
                           {"null", "!invalid type: null, expected a sequence"},
                           {"[null]", "!invalid type: null, expected struct Account"},
                           {"[\"a\"]", "!invalid type: string \"a\", expected struct Account"},
                       });
}

TEST(AccountForms, ServerSettingsPortsAndSecurity) {
  // Both arguments go in as raw JSON, so a row can pass a number, a quoted string or an object.
  const auto server = [](std::string_view imap_port, std::string_view smtp_security) {
    return std::string(R"({"imapHost":"h","imapPort":)") + std::string(imap_port) +
           R"(,"imapSecurity":"tls","smtpHost":"s","smtpPort":25,"smtpSecurity":)" + std::string(smtp_security) + "}";
  };
  // Either accepted spelling of the security, the string or an object with that one key and null,
  // is written back as the string.
  const std::string ok_tail = R"(,"imapSecurity":"tls","smtpHost":"s","smtpPort":25,"smtpSecurity":"starttls"})";
  struct Case {
    std::string port;
    std::string security;
    std::string expected;
  };
  // A port is an integer from 0 to 65535. 65536 and -1 are integers out of range and give "invalid
  // value"; 993.0 and 9.93e2 are floating point and fail by type although they equal 993, and -0
  // is read as -0.0 and fails the same way. Security names are case-sensitive.
  const Case cases[] = {
      {"65535", "\"starttls\"", R"({"imapHost":"h","imapPort":65535)" + ok_tail},
      {"0", R"({"starttls":null})", R"({"imapHost":"h","imapPort":0)" + ok_tail},
      {"0", R"( { "starttls" : null } )", R"({"imapHost":"h","imapPort":0)" + ok_tail},
      {"65536", "\"tls\"", "!invalid value: integer `65536`, expected u16"},
      {"-1", "\"tls\"", "!invalid value: integer `-1`, expected u16"},
      {"993.0", "\"tls\"", "!invalid type: floating point `993.0`, expected u16"},
      {"9.93e2", "\"tls\"", "!invalid type: floating point `993.0`, expected u16"},
      {"-0", "\"tls\"", "!invalid type: floating point `-0.0`, expected u16"},
      {"\"993\"", "\"tls\"", "!invalid type: string \"993\", expected u16"},
      {"1", "\"STARTTLS\"", "!unknown variant `STARTTLS`, expected `tls` or `starttls`"},
      {"1", "\"ssl\"", "!unknown variant `ssl`, expected `tls` or `starttls`"},
      {"1", R"({"starttls":true})", "!*"},
      {"1", R"({"ssl":null})", "!unknown variant `ssl`, expected `tls` or `starttls`"},
      {"1", "{}", "!*"},
      {"1", "null", "!*"},
      {"1", "1", "!*"},
      {"1", R"({"tls":null,"starttls":null})", "!*"},
  };
  for (const auto& c : cases) {
    testing::check_one(c.port + " " + c.security, testing::text_form<ServerSettings>(server(c.port, c.security)),
                       c.expected);
  }
}

// An identity has no default for its name: it may be empty but has to be there, in either form.
TEST(AccountForms, IdentityAndIdentityList) {
  testing::check_cases("identity text", testing::text_form<Identity>,
                       {
                           {R"({"name":"","address":"a@b"})", R"({"name":"","address":"a@b"})"},
                           {R"(["n","a@b"])", R"({"name":"n","address":"a@b"})"},
                           {R"(["n"])", "!invalid length 1, expected struct Identity with 2 elements"},
                           {R"({"address":"a@b"})", "!missing field `name`"},
                       });
}

// The array form takes exactly four values, so 3 and 5 both fail by length. The two forms can be
// mixed: a server given as an array is accepted inside an object and written back as an object.
TEST(AccountForms, DecodingAccountInput) {
  testing::check_cases(
      "AccountInput", testing::ipc_form<AccountInput>,
      {
          {R"({"name":"A","email":"a@b","password":"pw","server":)" SERVER "}",
           R"({"name":"A","email":"a@b","password":"pw","server":)" SERVER "}"},
          {R"({"name":"A","email":"a@b","password":"pw","server":)" SERVER_ARRAY "}",
           R"({"name":"A","email":"a@b","password":"pw","server":)" SERVER "}"},
          {R"(["A","a@b","pw",)" SERVER_ARRAY "]", R"({"name":"A","email":"a@b","password":"pw","server":)" SERVER "}"},
          {R"({"name":"A","email":"a@b","server":)" SERVER "}", "!missing field `password`"},
          {R"(["A","a@b","pw"])", "!invalid length 3, expected struct AccountInput with 4 elements"},
          {R"(["A","a@b","pw",)" SERVER_ARRAY ",1]", "!invalid length 5, expected fewer elements in array"},
          {R"({"name":"A","email":"a@b","password":"pw","server":"imap"})",
           "!invalid type: string \"imap\", expected struct ServerSettings"},
          {R"("x")", "!invalid type: string \"x\", expected struct AccountInput"},
          {"null", "!invalid type: null, expected struct AccountInput"},
          // Security from a value tree: a one-entry object naming a value.
          {R"({"name":"A","email":"a@b","password":"pw","server":["h",1,{"tls":null},"s",2,"tls"]})",
           R"({"name":"A","email":"a@b","password":"pw","server":{"imapHost":"h","imapPort":1,"imapSecurity":"tls",)"
           R"("smtpHost":"s","smtpPort":2,"smtpSecurity":"tls"}})"},
          {R"({"name":"A","email":"a@b","password":"pw","server":["h",1,{"tls":null,"starttls":null},"s",2,"tls"]})",
           "!invalid value: map, expected map with a single key"},
          {R"({"name":"A","email":"a@b","password":"pw","server":["h",70000,"tls","s",2,"tls"]})",
           "!invalid value: integer `70000`, expected u16"},
      });
}

// Each field is optional, and null means the same as a missing key, unlike in Account, where a
// null notify is an error. An empty alias list or a false notify is a real value and is written.
// The array form still needs all five places, in the order name, signature, aliases, notify,
// color, so four nulls fail where five give an empty update.
TEST(AccountForms, DecodingAccountUpdate) {
  testing::check_cases(
      "AccountUpdate", testing::ipc_form<AccountUpdate>,
      {
          {"{}", "{}"},
          {R"({"name":null,"signature":null,"aliases":null,"notify":null,"color":null})", "{}"},
          {R"({"notify":false})", R"({"notify":false})"},
          {R"({"aliases":[]})", R"({"aliases":[]})"},
          {R"({"aliases":[{"name":"a","address":"b"},["c","d"]],"name":"N"})",
           R"({"name":"N","aliases":[{"name":"a","address":"b"},{"name":"c","address":"d"}]})"},
          {R"({"aliases":[{"name":"a","address":"b"},"c"]})", "!invalid type: string \"c\", expected struct Identity"},
          {R"({"notify":"yes"})", "!invalid type: string \"yes\", expected a boolean"},
          {"[null,null,null,null,null]", "{}"},
          {R"(["N","S",[],true,"#fff"])",
           R"({"name":"N","signature":"S","aliases":[],"notify":true,"color":"#fff"})"},
          {"[null,null,null,null]", "!invalid length 4, expected struct AccountUpdate with 5 elements"},
          {"[]", "!invalid length 0, expected struct AccountUpdate with 5 elements"},
          // Entries are visited in key order: "color" sorts before "notify".
          {R"({"notify":1,"color":2})", "!invalid type: integer `2`, expected a string"},
      });
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// The tables above state messages without a position; here the full text is compared.
TEST(AccountForms, FileErrorsCarryTheirPosition) {
  const auto result = parse_account_list("[\n  {\"id\":\"a\",\"name\":\"n\",\"email\":\"e\"}\n]");
  ASSERT_FALSE(result.ok());
  // Column 35 is the closing brace of the account, counting the two leading spaces: a missing
  // field is noticed when the object ends.
  EXPECT_EQ(result.error(), "missing field `server` at line 2 column 35");
  const auto bad_port = parse_account_list(
      "[{\"id\":\"a\",\"name\":\"n\",\"email\":\"e\",\n\"server\":[\"h\",70000,\"tls\",\"s\",1,\"tls\"]}]");
  ASSERT_FALSE(bad_port.ok());
  // Column 19 is the last digit of 70000: the text before it on that line takes 14 columns, and
  // the number fills 15 to 19.
  EXPECT_EQ(bad_port.error(), "invalid value: integer `70000`, expected u16 at line 2 column 19");
}

}  // namespace
}  // namespace tw
