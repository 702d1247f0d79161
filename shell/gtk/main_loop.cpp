#include "shell/gtk/main_loop.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace shell::gtk {

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // An exception leaving a GLib callback ends the process; the work posted here
        // settles its own calls, so all that is left to do with a fault is to report it.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "main loop task failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "main loop task failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace shell::gtk
