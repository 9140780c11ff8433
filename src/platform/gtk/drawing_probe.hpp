#pragma once
// The machine's side of the drawing choice (platform/drawing.hpp).

#include <string>

#include "platform/drawing.hpp"

namespace tw {

// Asks the GL driver for its renderer's name, as a web process would find
// it: a surfaceless EGL display on the machine's first GPU. Empty when EGL
// or GL cannot be set up.
std::string probe_gl_renderer();

// The override variable and the render nodes: what is known without a GL driver.
DrawingInputs machine_drawing_inputs();

// Where the machine's drawing path is the CPU's without asking a GL driver,
// keeps the toolkit and WebKit from loading one (keep_gl_off); on a machine
// without a GPU, also keeps EGL's driver out of this process (not out of the
// web process). Call before any thread starts, and before the toolkit opens
// the display.
void keep_gl_off_on_cpu_path();

// The override variable, the render nodes and, only with a render node, the
// renderer's name. Call before WebKit sets up EGL: the probe ends its display.
DrawingChoice detect_drawing_path();

}  // namespace tw
