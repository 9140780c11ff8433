/*
 * Turns GTK's drag signals on a window's web view into DropPhase values and file paths for the
 * shell's file_drop hook. The four handlers share one DropContext, whose DragTracker decides which
 * signals yield a phase to report. Motion offers a copy, a drop requests the URI list, and the
 * arriving data ends the drag; a leave is settled later, from the main loop.
 */
#include <gtk/gtk.h>

#include <string>

#include "platform/drag_tracker.hpp"
#include "platform/gtk/state.hpp"
#include "platform/uri_list.hpp"

namespace tw {
namespace {

struct DropContext {
  ApplicationState* state;
  WindowEntry* entry;
  DragTracker tracker;
};

void tell(DropContext& ctx, std::optional<DropPhase> phase, std::vector<std::string> paths = {}) {
  if (!phase || !ctx.state->hooks.file_drop) return;
  ctx.state->hooks.file_drop(ctx.state->shell(), ctx.entry->label, *phase, std::move(paths));
}

GdkAtom uri_list_target(GdkDragContext* context) {
  const GdkAtom wanted = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == wanted) return wanted;
  }
  return GDK_NONE;
}

// Returning TRUE keeps the web view from taking the drag (it would open the
// file as a page).
gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& ctx = *static_cast<DropContext*>(data);
  if (uri_list_target(context) == GDK_NONE) {
    gdk_drag_status(context, GdkDragAction(0), time);
    return TRUE;
  }
  tell(ctx, ctx.tracker.motion());
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  static_cast<DropContext*>(data)->tracker.leave();
  // GTK also emits drag-leave just before drag-drop, so the leave is settled only when the loop is
  // idle: by then on_drop has had its chance to call drop_started.
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto& c = *static_cast<DropContext*>(p);
        tell(c, c.tracker.settle());
        return G_SOURCE_REMOVE;
      },
      data);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& ctx = *static_cast<DropContext*>(data);
  const GdkAtom target = uri_list_target(context);
  if (target == GDK_NONE) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  ctx.tracker.drop_started();
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& ctx = *static_cast<DropContext*>(data);
  const std::optional<DropPhase> phase = ctx.tracker.drop_finished();
  // Without a phase the emission runs on to the web view's own handler, undisturbed.
  if (!phase) return;
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  std::string text;
  // A failed transfer has a negative length; the text then stays empty, and the phase is still
  // reported.
  if (bytes != nullptr && length > 0) text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  tell(ctx, phase, paths_from_uri_list(text));
  // The FALSE tells the source not to delete what was dragged, as this is a copy.
  gtk_drag_finish(context, TRUE, FALSE, time);
  g_signal_stop_emission_by_name(ctx.entry->view, "drag-data-received");
}

}  // namespace

void install_file_drop(ApplicationState& state, WindowEntry& entry) {
  auto* ctx = new DropContext{&state, &entry};
  GtkWidget* view = GTK_WIDGET(entry.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), ctx);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), ctx);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), ctx);
  // Only this connection carries the destroy function, so the context shared by the four handlers
  // is freed once, when this one is disconnected.
  g_signal_connect_data(view, "drag-data-received", G_CALLBACK(on_data), ctx,
                        [](gpointer p, GClosure*) { delete static_cast<DropContext*>(p); }, GConnectFlags{});
}

}  // namespace tw
