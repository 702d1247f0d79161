#include "shell/core/render_mode.hpp"

namespace shell {

bool is_webkit_rendering_variable(std::string_view name) {
  constexpr std::string_view prefix = "WEBKIT_";
  if (name.substr(0, prefix.size()) != prefix) return false;
  // By the words in their names rather than a fixed list, so that a variable a later WebKit
  // adds for the same purpose still wins over the shell's choice.
  for (std::string_view word : {"COMPOSITING", "DMABUF", "SKIA", "GPU", "RENDER"}) {
    if (name.find(word, prefix.size()) != std::string_view::npos) return true;
  }
  return false;
}

RenderMode choose_render_mode(bool render_node_openable, const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    const std::string_view text(entry);
    if (is_webkit_rendering_variable(text.substr(0, text.find('=')))) return RenderMode::WebKitDefault;
  }
  return render_node_openable ? RenderMode::WebKitDefault : RenderMode::NoGpuCompositing;
}

}  // namespace shell
