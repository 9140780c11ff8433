/*
 * Looks for a GPU render node and, without one, sets a WebKit variable unless it is set already.
 */
#include "platform/render_choice.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tw {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  // An absent or unreadable folder ends the loop through the error code, so it counts as no render
  // node.
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
  }
  return false;
}

void choose_web_renderer(const std::filesystem::path& dri_dir) {
  if (has_render_node(dri_dir)) return;
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace tw
