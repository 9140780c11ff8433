#pragma once
// The configured mailboxes: servers, sender identities and the arguments of
// accounts_add and accounts_update.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace tw
