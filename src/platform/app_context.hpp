#pragma once
// The fixed description of the program: identity, page policy, update feed
// and the embedded interface. Built once at start, read-only afterwards.

#include <string_view>

#include "platform/assets.hpp"

namespace tw {

inline constexpr std::string_view APP_NAME = "Tarnwick Mail";
inline constexpr std::string_view APP_VERSION = "1.0.0-beta.6";
inline constexpr std::string_view APP_IDENTIFIER = "com.tarnwick.mail";

// Sent with every embedded file. The framework adds nothing to it: scripts
// injected by the platform run as user scripts outside the page's policy.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https: http:; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost; frame-src 'self' about:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  std::string_view author;
  std::string_view description;
};

// Where the updater looks and the minisign key it trusts; both come from the
// publisher's build configuration.
struct UpdateFeed {
  std::string_view endpoint;
  std::string_view pubkey;
};

struct AppContext {
  std::string_view name;
  std::string_view version;
  std::string_view identifier;
  std::string_view content_security_policy;
  PackageInfo package;
  UpdateFeed update_feed;
  AssetTable assets;
};

AppContext build_app_context(AssetTable assets);

}  // namespace tw
