/*
 * Chooses between GPU and CPU drawing and manages the variables that keep GL out of the process.
 * choose_drawing_path weighs facts its caller gathered: a valid override wins, then a missing
 * render node, then the renderer's name. keep_gl_off records what it set in gl_variables_set, so
 * that drop_gl_settings removes only those variables.
 */
#include "platform/drawing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>

namespace tw {
namespace {

// The views stay valid because they point at the string literals in CPU_PATH_SETTINGS.
std::vector<std::string_view> gl_variables_set;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
  static constexpr std::array<std::string_view, 3> SOFTWARE = {"llvmpipe", "softpipe", "swrast"};
  const std::string name = lower(gl_renderer);
  // Matches anywhere in the name, so "llvmpipe (LLVM, 256 bits)" counts as software.
  return std::any_of(SOFTWARE.begin(), SOFTWARE.end(),
                     [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

std::optional<DrawingPath> forced_drawing_path(std::string_view value) {
  const std::string name = lower(value);
  if (name == "gpu") return DrawingPath::gpu;
  if (name == "cpu") return DrawingPath::cpu;
  return std::nullopt;
}

DrawingChoice choose_drawing_path(const DrawingInputs& inputs) {
  const std::string variable = DRAWING_OVERRIDE_VARIABLE;
  std::string ignored;
  if (inputs.forced) {
    if (auto path = forced_drawing_path(*inputs.forced)) return {*path, "forced by " + variable + "=" + *inputs.forced};
    // A value such as "vulkan" ends up here: the choice goes on as if nothing were forced.
    ignored = "; " + variable + "=" + *inputs.forced + " ignored (gpu or cpu)";
  }
  if (!inputs.render_node) return {DrawingPath::cpu, "no GPU render node" + ignored};
  if (inputs.gl_renderer.empty()) {
    // A GPU we cannot ask about is left to WebKit, which knows it better than a guess.
    return {DrawingPath::gpu, "GPU render node present, GL renderer unknown" + ignored};
  }
  if (is_software_renderer(inputs.gl_renderer)) {
    return {DrawingPath::cpu, "GL renderer " + inputs.gl_renderer + " draws in software" + ignored};
  }
  return {DrawingPath::gpu, "GL renderer " + inputs.gl_renderer + ignored};
}

// Mirrors the order in choose_drawing_path, which reads the name only after both earlier checks.
bool needs_renderer_name(const DrawingInputs& inputs) {
  const bool forced = inputs.forced && forced_drawing_path(*inputs.forced);
  return inputs.render_node && !forced;
}

bool keep_gl_off() { return set_unless_present(CPU_PATH_SETTINGS, gl_variables_set); }

const std::vector<std::string_view>& gl_settings_made() { return gl_variables_set; }

void drop_gl_settings() { unset_made(gl_variables_set); }

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  // A folder that is absent or can't be read sets error, which ends the loop with false.
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace tw
