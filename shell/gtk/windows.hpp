// The windows the shell has created, for the platform plugins that need a parent.
//
// Thread-safety: main loop only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace shell::gtk {

// The toplevel window with `label`, or null.
GtkWindow* window_for_label(const std::string& label);

}  // namespace shell::gtk
