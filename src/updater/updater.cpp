#include "updater/updater.hpp"

#include <cstdlib>

#include "updater/minisign.hpp"
#include "updater/replace_file.hpp"
#include "updater/version.hpp"

namespace tw {
namespace {

namespace asio = boost::asio;

CommandError bad_update(std::string detail) { return command_error_new(ErrorCode::unknown, std::move(detail)); }

}  // namespace

std::string installation_kind_from_environment() {
  const char* appimage = std::getenv("APPIMAGE");
  return appimage != nullptr && *appimage != '\0' ? "appimage" : "deb";
}

asio::awaitable<Result<std::optional<UpdateOffer>>> check_for_update(const UpdaterConfig& config) {
  const auto current = parse_version(config.current_version);
  if (!current) co_return bad_update("the running version is not a version: " + config.current_version);
  auto tls = make_tls_client_config();
  if (!tls) co_return command_error_new(ErrorCode::tls, tls.error().text);

  auto fetched = co_await https_get(config.endpoint, *tls, config.feed_limits);
  if (!fetched) co_return fetched.error();
  if (fetched->status == 204) co_return std::optional<UpdateOffer>();
  if (fetched->status != 200) co_return bad_update("the release feed answered HTTP " + std::to_string(fetched->status));

  auto entry = parse_feed(fetched->body, config.target, config.installation_kind);
  if (!entry) co_return entry.error();
  const auto offered = parse_version(entry->version);
  if (!offered) co_return bad_update("the release feed's version is not a version: " + entry->version);
  if (compare_versions(*offered, *current) <= 0) co_return std::optional<UpdateOffer>();
  if (auto url = parse_https_url(entry->url); !url) co_return url.error();

  UpdateOffer offer;
  offer.version = entry->version;
  offer.current_version = config.current_version;
  offer.date = entry->pub_date;
  offer.body = entry->notes;
  offer.raw_json = std::move(fetched->body);
  offer.url = entry->url;
  offer.signature = entry->signature;
  co_return std::optional<UpdateOffer>(std::move(offer));
}

Result<void> verify_update(const UpdaterConfig& config, const UpdateOffer& offer, std::string_view bytes) {
  auto key = decode_base64(config.pubkey);
  if (!key) return bad_update("the update key is not valid base64");
  auto signature = decode_base64(offer.signature);
  if (!signature) return bad_update("the update's signature is not valid base64");
  auto trusted = verify_minisign(*key, *signature, bytes);
  if (!trusted) return trusted.error();
  const std::string signed_version = trusted_comment_version(*trusted);
  if (signed_version != offer.version) {
    return bad_update("the signature is for version \"" + signed_version + "\", not " + offer.version);
  }
  return {};
}

asio::awaitable<Result<UpdatePackage>> download_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                                       BodyProgress progress) {
  auto tls = make_tls_client_config();
  if (!tls) co_return command_error_new(ErrorCode::tls, tls.error().text);
  auto fetched = co_await https_get(offer.url, *tls, config.package_limits, std::move(progress));
  if (!fetched) co_return fetched.error();
  if (fetched->status != 200) co_return bad_update("the download answered HTTP " + std::to_string(fetched->status));
  if (auto verified = verify_update(config, offer, fetched->body); !verified) co_return verified.error();
  co_return UpdatePackage{std::move(fetched->body)};
}

Result<void> install_update(const UpdaterConfig& config, const UpdateOffer& offer, const UpdatePackage& package) {
  if (config.installation_kind != "appimage" || config.appimage.empty()) {
    return bad_update("this installation is updated by its package manager");
  }
  if (auto verified = verify_update(config, offer, package.bytes); !verified) return verified.error();
  return replace_file_atomically(config.appimage, package.bytes, 0755);
}

}  // namespace tw
