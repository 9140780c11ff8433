#include <gtk/gtk.h>

#include "platform/gtk/state.hpp"
#include "platform/tooltip_gate.hpp"

namespace tw {
namespace {

gboolean on_pointer_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  static_cast<TooltipGate*>(data)->motion(event->x_root, event->y_root);
  return FALSE;
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<TooltipGate*>(data)->input();
  return FALSE;
}

gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  // The web view's own handler would answer with the page's tip: a refusal
  // has to keep it from running, as a plain FALSE hands the query on to it.
  if (!static_cast<TooltipGate*>(data)->allows()) g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

}  // namespace

void install_tooltip_gate(GtkWidget* window, GtkWidget* view) {
  // The window holds the gate: it outlives the view inside it.
  auto* gate = new TooltipGate;
  g_object_set_data_full(G_OBJECT(window), "tw-tooltip-gate", gate,
                         [](gpointer p) { delete static_cast<TooltipGate*>(p); });
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_pointer_motion), gate);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), gate);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_input), gate);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), gate);
  // Keys go to the window first; the view may hand them to an input method.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_input), gate);
}

}  // namespace tw
