#pragma once
// The end-to-end build's start-up probe for the start-time benchmark: with
// TARNWICK_E2E_PAINT_PROBE set to a CSS selector (or several, one per line),
// the page reports the first frame painted with a matching element, and the
// program writes "painted <monotonic ns> <the page's timings as JSON>" on
// standard output, once per selector. The window's map on the display is
// reported as "mapped <monotonic ns> <wall-clock ms>", so that the time the
// window shows nothing but its background can be told. What decides when the
// window maps is reported too, in the order it happens: "framed <monotonic
// ns>" once the view drew after the page said its first view was in,
// "unrealized <monotonic ns>" whenever the view is unrealized (drawn through
// the GPU it then lets go of its frame), "limit <monotonic ns>" when the
// window is shown because the page took too long.
// Release builds have none of it.
#ifdef TARNWICK_E2E

#include <webkit2/webkit2.h>

namespace tw {

void install_paint_probe(WebKitUserContentManager* content, GtkWidget* window, GtkWidget* view);
// Writes "<what> <monotonic ns>" when the probe is on.
void paint_probe_note(const char* what);

}  // namespace tw

#endif
