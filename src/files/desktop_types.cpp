#include "files/desktop_types.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/file_names.hpp"

namespace tw {
namespace {

// As much of a file as the desktop reads to tell its type by content.
constexpr std::size_t SNIFF_BYTES = 4096;

std::string guess_type(const std::string& name, std::string_view content, gboolean* uncertain) {
  gchar* type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(content.data()),
                                     std::min(content.size(), SNIFF_BYTES), uncertain);
  std::string result = type != nullptr ? type : "";
  g_free(type);
  return result;
}

// The types the desktop gives names with a risky extension; the unknown type,
// which every type counts as a kind of, is left out.
const std::vector<std::string>& risky_types() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> found;
    for (const auto extension : RISKY_EXTENSIONS) {
      std::string type = guess_type("x." + std::string(extension), {}, nullptr);
      if (type.empty() || g_content_type_is_unknown(type.c_str())) continue;
      if (std::ranges::find(found, type) == found.end()) found.push_back(std::move(type));
    }
    return found;
  }();
  return types;
}

}  // namespace

bool content_opens_as_risky_type(std::string_view name, std::string_view content) {
  const std::string file_name(name);
  gboolean uncertain = FALSE;
  guess_type(file_name, {}, &uncertain);
  if (!uncertain) return false;
  const std::string sniffed = guess_type(file_name, content, nullptr);
  return std::ranges::any_of(risky_types(),
                             [&](const std::string& type) { return g_content_type_is_a(sniffed.c_str(), type.c_str()); });
}

}  // namespace tw
