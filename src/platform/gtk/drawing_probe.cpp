#include "platform/gtk/drawing_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>

namespace tw {
namespace {

constexpr unsigned GL_RENDERER_NAME = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

// The EGL library reads its list of drivers once, at the first EGL call of
// the process: from this variable when it is set, else from the system's
// folders.
constexpr const char* EGL_DRIVER_LIST_VARIABLE = "__EGL_VENDOR_LIBRARY_FILENAMES";

// Drawn on the CPU, this process never draws with GL: its web views get the
// web process's frames in shared memory. WebKit still sets up EGL here while
// it starts the web process, and on a machine without a GPU that loads Mesa's
// software driver and LLVM with it, about 15 MB of the process tree's memory
// and part of the start. The EGL library's first call is made here with a
// driver list that names nothing, so it keeps none for this process; WebKit's
// later call finds no display and carries on without one. The variable is gone
// again before any other process starts, so the web process, which draws with
// the driver, finds it as usual. A list the user set is left to work.
void keep_egl_driver_out_of_this_process() {
  if (std::getenv(EGL_DRIVER_LIST_VARIABLE) != nullptr) return;
  setenv(EGL_DRIVER_LIST_VARIABLE, "/dev/null", 1);
  static_cast<void>(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS));
  unsetenv(EGL_DRIVER_LIST_VARIABLE);
}

}  // namespace

std::string probe_gl_renderer() {
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_display == nullptr) return {};
  EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) == EGL_FALSE) return {};
  std::string name;
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = EGL_NO_CONTEXT;
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_FALSE) {
    // Needs no config and no surface (EGL_KHR_no_config_context, EGL_KHR_surfaceless_context),
    // which every Mesa driver offers on this display.
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  }
  if (context != EGL_NO_CONTEXT) {
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_FALSE) {
      // Through EGL rather than linked: the program then needs no GL library of its own.
      auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
      const unsigned char* renderer = get_string != nullptr ? get_string(GL_RENDERER_NAME) : nullptr;
      if (renderer != nullptr) name = reinterpret_cast<const char*>(renderer);
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, context);
  }
  eglTerminate(display);
  return name;
}

DrawingInputs machine_drawing_inputs() {
  DrawingInputs inputs;
  if (const char* forced = std::getenv(DRAWING_OVERRIDE_VARIABLE)) inputs.forced = forced;
  inputs.render_node = has_render_node();
  return inputs;
}

void keep_gl_off_on_cpu_path() {
  const DrawingInputs inputs = machine_drawing_inputs();
  if (needs_renderer_name(inputs) || choose_drawing_path(inputs).path != DrawingPath::cpu) return;
  keep_gl_off();
  // Only where the machine has no GPU: that is where it was seen to hold.
  if (!inputs.render_node) keep_egl_driver_out_of_this_process();
}

DrawingChoice detect_drawing_path() {
  DrawingInputs inputs = machine_drawing_inputs();
  // Loading a GL driver costs start time and memory: only a render node makes the answer matter.
  if (needs_renderer_name(inputs)) inputs.gl_renderer = probe_gl_renderer();
  return choose_drawing_path(inputs);
}

}  // namespace tw
