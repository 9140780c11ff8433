#include "platform/gtk/drawing_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>

namespace tw {
namespace {

constexpr unsigned GL_RENDERER_NAME = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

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
  if (!needs_renderer_name(inputs) && choose_drawing_path(inputs).path == DrawingPath::cpu) keep_gl_off();
}

DrawingChoice detect_drawing_path() {
  DrawingInputs inputs = machine_drawing_inputs();
  // Loading a GL driver costs start time and memory: only a render node makes the answer matter.
  if (needs_renderer_name(inputs)) inputs.gl_renderer = probe_gl_renderer();
  return choose_drawing_path(inputs);
}

}  // namespace tw
