// WebKit's rendering mode, picked from this machine for every web view the shell makes.
//
// Thread-safety: main loop only.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/core/render_mode.hpp"

namespace shell::gtk {

// The mode for this process: looks once for a GPU render node that can be opened
// (/dev/dri/renderD*) and reads the environment once; later calls give the same answer.
RenderMode machine_render_mode();

// Applies the machine's mode to `settings` before a view is made with them. The default
// mode leaves them as they are.
void apply_render_mode(WebKitSettings* settings);

}  // namespace shell::gtk
