/*
 * Decodes the built-in PNGs into pixbufs and hands them to GTK as the default window icons,
 * skipping those that fail to decode.
 */
#include "platform/gtk/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace tw {

void set_default_window_icon() {
  GList* pixbufs = nullptr;
  for (const auto png : window_icon_pngs()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns its pixbuf, so the list takes a reference before the loader is released.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (pixbufs != nullptr) gtk_window_set_default_icon_list(pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
  gtk_window_set_default_icon_name("com.tarnwick.mail");
}

}  // namespace tw
