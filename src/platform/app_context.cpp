#include "platform/app_context.hpp"

#include "platform/build_config.hpp"

namespace tw {

AppContext build_app_context(AssetTable assets) {
  return AppContext{
      .name = APP_NAME,
      .version = APP_VERSION,
      .identifier = APP_IDENTIFIER,
      .content_security_policy = CONTENT_SECURITY_POLICY,
      .package = {.name = APP_NAME,
                  .version = APP_VERSION,
                  .author = "Tarnwick",
                  .description = "Tarnwick Mail desktop client"},
      .update_feed = {.endpoint = UPDATE_ENDPOINT, .pubkey = UPDATE_PUBKEY},
      .assets = assets,
  };
}

}  // namespace tw
