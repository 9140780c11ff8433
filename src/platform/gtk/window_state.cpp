/*
 * Carries window geometry from one run to the next. Saved states are loaded into the application
 * state, applied to a window by its label, and then kept current in its WindowEntry by GTK signal
 * handlers; saving writes those entries over the loaded ones. Position and size describe the
 * window when not maximized, with maximized kept as a separate flag.
 */
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "platform/gtk/state.hpp"
#include "store/atomic_file.hpp"
#include "store/io_error.hpp"
#include "store/read_limits.hpp"

namespace tw {
namespace {

std::vector<MonitorRect> monitors() {
  std::vector<MonitorRect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    out.push_back({r.x, r.y, r.width, r.height});
  }
  return out;
}

// A configure while maximized leaves position and size alone: a window of 800 by 600 that is then
// maximized keeps 800 by 600 as its normal size. Otherwise the old position goes to prev_x and
// prev_y first, so a move from x 100 to 140 leaves prev_x at 100.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& entry = *static_cast<WindowEntry*>(data);
  GdkWindow* window = gtk_widget_get_window(widget);
  const bool maximized = window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  entry.geometry.maximized = maximized;
  if (!maximized) {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    entry.geometry.prev_x = entry.geometry.x;
    entry.geometry.prev_y = entry.geometry.y;
    entry.geometry.x = x;
    entry.geometry.y = y;
    entry.geometry.width = static_cast<std::uint32_t>(w > 0 ? w : 0);
    entry.geometry.height = static_cast<std::uint32_t>(h > 0 ? h : 0);
  }
  entry.have_geometry = true;
  return FALSE;
}

// Leaves have_geometry alone, so a state change by itself does not get the window saved.
gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& entry = *static_cast<WindowEntry*>(data);
  entry.geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  entry.geometry.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void on_map(GtkWidget*, gpointer data) { static_cast<WindowEntry*>(data)->visible.store(true); }
void on_unmap(GtkWidget*, gpointer data) { static_cast<WindowEntry*>(data)->visible.store(false); }

}  // namespace

WindowStates load_window_states(const std::filesystem::path& file) {
  const auto text = read_file(file, WINDOW_STATE_FILE_LIMIT);
  return text ? parse_window_states(*text) : WindowStates{};
}

void restore_window_state(ApplicationState& state, WindowEntry& entry) {
  const auto it = state.saved_states.find(entry.label);
  if (it == state.saved_states.end()) return;
  const WindowState& saved = it->second;
  GtkWindow* window = GTK_WINDOW(entry.window);
  if (saved.width > 0 && saved.height > 0) {
    gtk_window_set_default_size(window, static_cast<int>(saved.width), static_cast<int>(saved.height));
  }
  const std::vector<MonitorRect> screens = monitors();
  // When the saved corner is on no present monitor, say after a screen was unplugged, placement is
  // left to the window manager.
  if (corner_on_monitor(saved, screens)) {
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, static_cast<int>(saved.x), static_cast<int>(saved.y));
  }
  if (saved.maximized) gtk_window_maximize(window);
  // Seeds the entry so that a window maximized from the start still has its normal size and
  // position to save.
  entry.geometry = saved;
  entry.have_geometry = true;
}

void track_window_state(WindowEntry& entry) {
  g_signal_connect(entry.window, "configure-event", G_CALLBACK(on_configure), &entry);
  g_signal_connect(entry.window, "window-state-event", G_CALLBACK(on_state), &entry);
  g_signal_connect(entry.window, "map", G_CALLBACK(on_map), &entry);
  g_signal_connect(entry.window, "unmap", G_CALLBACK(on_unmap), &entry);
}

void save_window_states(ApplicationState& state) {
  if (state.window_state_file.empty()) return;
  // Starting from the loaded states keeps the records of windows that were not opened in this run.
  WindowStates states = state.saved_states;
  for (auto& [label, entry] : state.windows) {
    if (!entry->have_geometry) continue;
    WindowState s = entry->geometry;
    s.visible = entry->visible.load();
    s.decorated = gtk_window_get_decorated(GTK_WINDOW(entry->window)) != FALSE;
    states[label] = s;
  }
  if (auto error = save_bytes_atomic(state.window_state_file, serialize_window_states(states))) {
    std::fprintf(stderr, "[window-state] %s\n", format_io_error(*error).c_str());
  }
}

}  // namespace tw
