#include "shell/gtk/render_mode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "shell/gtk/compat.hpp"

namespace shell::gtk {

namespace {

// Opening is the test, not existence: a node the user may not open (no "render" group, a
// sandbox) leaves GL as much in software as no node at all.
bool render_node_openable() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

std::vector<std::string> environment() {
  gchar** all = g_get_environ();
  std::vector<std::string> entries;
  for (gchar** entry = all; entry && *entry; ++entry) entries.emplace_back(*entry);
  g_strfreev(all);
  return entries;
}

}  // namespace

RenderMode machine_render_mode() {
  static const RenderMode mode = choose_render_mode(render_node_openable(), environment());
  return mode;
}

void apply_render_mode(WebKitSettings* settings) {
  if (machine_render_mode() == RenderMode::NoGpuCompositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace shell::gtk
