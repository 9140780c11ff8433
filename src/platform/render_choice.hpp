#pragma once
// Which of WebKit's renderers the web view uses. Without a GPU the web
// process composites on software GL, and its DMA-BUF renderer then redraws
// the whole view for every frame of an animation the page cannot switch off:
// the overlay scrollbar fades over seconds, one full-view frame per step,
// after a pane starts to overflow or the pointer crosses it. The shared-memory
// renderer updates only what changed.

#include <filesystem>

namespace tw {

// True when the device folder holds a GPU render node (renderD128 and on).
bool has_render_node(const std::filesystem::path& dri_dir);

// Without a render node in `dri_dir`, asks WebKit for its shared-memory
// renderer, unless the user already chose through the same variable. Call
// before the toolkit starts: the web processes inherit the environment.
void choose_web_renderer(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace tw
