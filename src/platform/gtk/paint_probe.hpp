#pragma once
// The end-to-end build's start-up probe for the start-time benchmark: with
// TARNWICK_E2E_PAINT_PROBE set to a CSS selector (or several, one per line),
// the page reports the first frame painted with a matching element, and the
// program writes "painted <monotonic ns> <the page's timings as JSON>" on
// standard output, once per selector. The window's map on the display is
// reported as "mapped <monotonic ns> <wall-clock ms>", so that the time the
// window shows nothing but its background can be told.
// Release builds have none of it.
#ifdef TARNWICK_E2E

#include <webkit2/webkit2.h>

namespace tw {

void install_paint_probe(WebKitUserContentManager* content, GtkWidget* window);

}  // namespace tw

#endif
