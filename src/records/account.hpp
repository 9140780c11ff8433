#pragma once
// The configured mailboxes: servers, sender identities and the arguments of
// accounts_add and accounts_update.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace tw {

// How a connection is secured; there is no unencrypted mode.
enum class Security : std::uint8_t { tls, starttls };

struct ServerSettings {
  std::string imapHost;
  std::uint16_t imapPort = 0;
  Security imapSecurity = Security::tls;
  std::string smtpHost;
  std::uint16_t smtpPort = 0;
  Security smtpSecurity = Security::tls;

  bool operator==(const ServerSettings&) const = default;
};

// A sender identity; an empty name stands for the account's name.
struct Identity {
  std::string name;
  std::string address;

  bool operator==(const Identity&) const = default;
};

struct Account {
  std::string id;
  std::string name;
  std::string email;
  ServerSettings server;
  std::string color;
  std::string signature;
  std::vector<Identity> aliases;
  bool notify = true;

  bool operator==(const Account&) const = default;
};

// What the sign-in form sends for a new mailbox; the password only passes
// through to the credential store and is never written as JSON.
struct AccountInput {
  std::string name;
  std::string email;
  std::string password;
  ServerSettings server;

  bool operator==(const AccountInput&) const = default;
};

// The fields of an account to change; none leaves a field as it is.
struct AccountUpdate {
  std::optional<std::string> name;
  std::optional<std::string> signature;
  std::optional<std::vector<Identity>> aliases;
  std::optional<bool> notify;
  std::optional<std::string> color;

  bool operator==(const AccountUpdate&) const = default;
};

void serialize_account(std::string& out, const Account& account);
// The whole text of accounts.json.
json::JsonResult<std::vector<Account>> parse_account_list(std::string_view bytes);

}  // namespace tw

namespace tw::json {

template <>
struct Enum<Security> {
  static constexpr std::array<std::string_view, 2> names{"tls", "starttls"};
};

template <>
struct Record<ServerSettings> {
  static constexpr std::string_view expecting = "struct ServerSettings";
  static constexpr auto fields = std::tuple{
      required("imapHost", &ServerSettings::imapHost),   required("imapPort", &ServerSettings::imapPort),
      required("imapSecurity", &ServerSettings::imapSecurity), required("smtpHost", &ServerSettings::smtpHost),
      required("smtpPort", &ServerSettings::smtpPort),   required("smtpSecurity", &ServerSettings::smtpSecurity),
  };
};

template <>
struct Record<Identity> {
  static constexpr std::string_view expecting = "struct Identity";
  static constexpr auto fields = std::tuple{
      required("name", &Identity::name),
      required("address", &Identity::address),
  };
};

template <>
struct Record<Account> {
  static constexpr std::string_view expecting = "struct Account";
  static constexpr auto fields = std::tuple{
      required("id", &Account::id),
      required("name", &Account::name),
      required("email", &Account::email),
      required("server", &Account::server),
      defaulted("color", &Account::color),
      defaulted("signature", &Account::signature),
      defaulted("aliases", &Account::aliases),
      defaulted("notify", &Account::notify),
  };
};

template <>
struct Record<AccountInput> {
  static constexpr std::string_view expecting = "struct AccountInput";
  static constexpr auto fields = std::tuple{
      required("name", &AccountInput::name),
      required("email", &AccountInput::email),
      required("password", &AccountInput::password),
      required("server", &AccountInput::server),
  };
};

template <>
struct Record<AccountUpdate> {
  static constexpr std::string_view expecting = "struct AccountUpdate";
  static constexpr auto fields = std::tuple{
      optional("name", &AccountUpdate::name),
      optional("signature", &AccountUpdate::signature),
      optional("aliases", &AccountUpdate::aliases),
      optional("notify", &AccountUpdate::notify),
      optional("color", &AccountUpdate::color),
  };
};

}  // namespace tw::json
