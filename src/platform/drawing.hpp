#pragma once
// How the web view draws: through the GPU (WebKit's default) or on the CPU
// with hardware acceleration off. Without a GPU, WebKit's accelerated path
// composites on software GL (Mesa's llvmpipe and the like) and redraws the
// whole view for every frame, a caret's blink included; drawing on the CPU
// updates only what changed. Decided once at start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

enum class DrawingPath { gpu, cpu };

// What the choice is made from.
struct DrawingInputs {
  // The value of OVERRIDE_VARIABLE, when it is set.
  std::optional<std::string> forced;
  bool render_node = false;
  // The GL renderer's name as the driver gives it; empty when it could not
  // be asked (or was not asked, without a render node).
  std::string gl_renderer;
};

struct DrawingChoice {
  DrawingPath path = DrawingPath::gpu;
  // One line for the log: why this path.
  std::string reason;
};

// "gpu" or "cpu" forces that path; any other value is named in the reason
// and otherwise ignored.
inline constexpr const char* DRAWING_OVERRIDE_VARIABLE = "TARNWICK_DRAWING";

DrawingChoice choose_drawing_path(const DrawingInputs& inputs);

// True when the choice waits on the GL renderer's name: a render node and no override that holds.
bool needs_renderer_name(const DrawingInputs& inputs);

// GDK's own setting for its use of GL. On the CPU path nothing the toolkit
// draws needs GL, yet GDK loads the GL driver while it opens the display, to
// pick its visuals: with Mesa's software driver that is about a tenth of the
// program's start.
inline constexpr const char* TOOLKIT_GL_VARIABLE = "GDK_GL";

// Turns the toolkit's GL off for this process, before the toolkit starts,
// unless the user set the variable already. True when it set the variable:
// programs the user opens from here are then started without it.
bool keep_toolkit_off_gl();
bool toolkit_gl_kept_off();
// Takes back what keep_toolkit_off_gl set, before this process becomes a new
// start of the program (after an update), which then decides afresh.
void drop_toolkit_gl_setting();

// The path a value of OVERRIDE_VARIABLE forces, if any.
std::optional<DrawingPath> forced_drawing_path(std::string_view value);

// True for the names Mesa's software rasterisers give as GL renderer.
bool is_software_renderer(std::string_view gl_renderer);

// True when the device folder holds a GPU render node (renderD128 and on).
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace tw
