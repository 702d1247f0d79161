// Every #if on a GTK or WebKitGTK version belongs in this header and nowhere else. The
// shell targets the 4.1 API of WebKitGTK 2.50 and GTK 3.24 (Debian 12), which need none.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is needed (custom-scheme request bodies)"
#endif
