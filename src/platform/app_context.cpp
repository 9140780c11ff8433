#include "platform/app_context.hpp"

#include <cstdlib>

#include "platform/build_config.hpp"

namespace tw {
namespace {

#ifdef TARNWICK_E2E
// The end-to-end tests serve their own release feed on the loopback, signed
// with a key made for the run, and start an installed update that reports a
// newer version. Release builds read none of these.
std::string_view from_environment(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string_view(value) : fallback;
}
#else
std::string_view from_environment(const char*, std::string_view fallback) { return fallback; }
#endif

}  // namespace

AppContext build_app_context(AssetTable assets) {
  const std::string_view version = from_environment("TARNWICK_E2E_VERSION", APP_VERSION);
  return AppContext{
      .name = APP_NAME,
      .version = version,
      .identifier = APP_IDENTIFIER,
      .content_security_policy = CONTENT_SECURITY_POLICY,
      .package = {.name = APP_NAME,
                  .version = version,
                  .author = "Tarnwick",
                  .description = "Tarnwick Mail desktop client"},
      .update_feed = {.endpoint = from_environment("TARNWICK_E2E_UPDATE_ENDPOINT", UPDATE_ENDPOINT),
                      .pubkey = from_environment("TARNWICK_E2E_UPDATE_PUBKEY", UPDATE_PUBKEY)},
      .assets = assets,
  };
}

}  // namespace tw
