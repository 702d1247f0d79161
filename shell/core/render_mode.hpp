// How the window's pages are drawn on this machine: the decision, made from facts the
// platform layer gathers, so that it can be tested without a display or a GPU.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class RenderMode {
  // Whatever WebKit picks itself: GPU compositing through DMA-BUF buffers where it can.
  WebKitDefault,
  // Pages painted and composited without the GPU.
  NoGpuCompositing,
};

// True for the WebKit variables that decide how pages are drawn or composited: names that
// begin "WEBKIT_" and mention COMPOSITING, DMABUF, SKIA, GPU or RENDER.
bool is_webkit_rendering_variable(std::string_view name);

// `environment` holds "NAME=value" entries, as `environ` does. Any WebKit rendering variable
// in it, whatever its value (even "0" or empty), leaves the choice to WebKit, since the user
// set it on purpose. Otherwise: NoGpuCompositing when no GPU render node can be opened (GL
// then falls back to a software rasteriser, and compositing through it only costs time
// and memory), else WebKitDefault.
RenderMode choose_render_mode(bool render_node_openable, const std::vector<std::string>& environment);

}  // namespace shell
