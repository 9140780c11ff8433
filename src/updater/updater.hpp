#pragma once
// The program's self-update: look at the release feed, download a newer
// package with progress, verify its signature and put it in place of the
// running AppImage. Installations of other kinds (a .deb) only ever learn
// that an update exists; their package manager installs it.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "records/error.hpp"
#include "updater/feed.hpp"
#include "updater/https_get.hpp"

namespace tw {

struct UpdaterConfig {
  std::string endpoint;         // https address of the release feed
  std::string pubkey;           // base64 text of the minisign .pub file
  std::string current_version;  // the running program's version
  std::string target = std::string(update_target());
  std::string installation_kind;     // "appimage", "deb", …
  std::filesystem::path appimage;    // the running AppImage ($APPIMAGE); empty otherwise
  HttpsLimits feed_limits{};
  HttpsLimits package_limits{.max_body = std::size_t{512} << 20};
};

// How the program was installed: "appimage" when it runs from an AppImage
// (the runtime sets $APPIMAGE), else "deb".
std::string installation_kind_from_environment();

// A newer release the feed offers.
struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;      // release notes
  std::string raw_json;  // the feed as it came
  std::string url;
  std::string signature;
};

// The bytes of a downloaded package whose signature held.
struct UpdatePackage {
  std::string bytes;
};

// Nothing when the feed's version is not newer than the running one (or the
// feed answers 204). Refuses a package address that is not https.
boost::asio::awaitable<Result<std::optional<UpdateOffer>>> check_for_update(const UpdaterConfig& config);

// Downloads the offered package, reporting progress, and verifies it: the
// signature must hold under the configured key, and its trusted comment must
// name exactly the offered version, so an older signed package cannot be
// passed off as this one.
boost::asio::awaitable<Result<UpdatePackage>> download_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                                              BodyProgress progress);

// The signature check of download_update on its own.
Result<void> verify_update(const UpdaterConfig& config, const UpdateOffer& offer, std::string_view bytes);

// Replaces the AppImage with the package (verified once more first), when
// the package is an AppImage for this processor; "unknown" otherwise, the
// AppImage left as it was. Blocking; "unknown" for installations that do not
// update themselves.
Result<void> install_update(const UpdaterConfig& config, const UpdateOffer& offer, const UpdatePackage& package);

}  // namespace tw
