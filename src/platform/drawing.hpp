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
#include <vector>

#include "platform/environment_settings.hpp"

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

using GlSetting = EnvironmentSetting;

// What the CPU path tells the toolkit and WebKit, through variables each
// reads from the environment when it starts. Drawn on the CPU, neither needs
// a GL driver in this process; without them both load one anyway, and with
// Mesa's software driver (which brings LLVM along) each costs start time.
inline constexpr GlSetting CPU_PATH_SETTINGS[] = {
    // GDK loads the GL driver while it opens the display, to pick its
    // visuals: about a tenth of the program's start.
    {"GDK_GL", "disable"},
    // WebKit asks, while it creates the web context, whether frames can be
    // handed over as DMA-BUFs, and sets up EGL for that in this process and
    // in every web process it starts. A view without hardware acceleration
    // hands its frames over in shared memory: the answer is never used, and
    // asking it delays the page's first load by about a tenth of a second.
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
};

// Sets every variable of CPU_PATH_SETTINGS the user has not set already,
// before the toolkit and WebKit start. True when it set any: programs the
// user opens from here are then started without those.
bool keep_gl_off();
// The variables keep_gl_off set.
const std::vector<std::string_view>& gl_settings_made();
// Takes back what keep_gl_off set, before this process becomes a new start
// of the program (after an update), which then decides afresh.
void drop_gl_settings();

// The path a value of OVERRIDE_VARIABLE forces, if any.
std::optional<DrawingPath> forced_drawing_path(std::string_view value);

// True for the names Mesa's software rasterisers give as GL renderer.
bool is_software_renderer(std::string_view gl_renderer);

// True when the device folder holds a GPU render node (renderD128 and on).
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace tw
