// The rendering-mode decision: the machine's facts, and the user's WebKit variables winning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/core/render_mode.hpp"

namespace {

using shell::RenderMode;

// `environment` holds "NAME=VALUE" entries as a process environment lists them, possibly without
// '='. `render_node_openable` is the machine fact that the decision starts from.
struct Case {
  const char* what;
  bool render_node_openable;
  std::vector<std::string> environment;
  RenderMode want;
};

class ChooseRenderMode : public testing::TestWithParam<Case> {};

// `what` is streamed so a failing row names itself in the output.
TEST_P(ChooseRenderMode, Decides) {
  const Case& c = GetParam();
  EXPECT_EQ(shell::choose_render_mode(c.render_node_openable, c.environment), c.want) << c.what;
}

// None of these entries is a WebKit variable, so with them the render-node fact alone decides.
const std::vector<std::string> kOrdinary = {"PATH=/usr/bin", "DISPLAY=:1", "HOME=/home/u", "LANG=C.UTF-8"};

// The rows show two rules. If any rendering variable from a fixed set of WebKit names is present,
// even empty or with no '=', the result is WebKitDefault whatever the machine. Otherwise an
// openable render node gives WebKitDefault and its absence gives NoGpuCompositing. Names match
// only whole, upper-case and at the start of an entry. Other WEBKIT_ variables and the bare prefix
// do not count, so the check uses a list of names, not a prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseRenderMode,
    testing::Values(
        Case{"no render node", false, kOrdinary, RenderMode::NoGpuCompositing},
        Case{"no render node, empty environment", false, {}, RenderMode::NoGpuCompositing},
        Case{"a render node", true, kOrdinary, RenderMode::WebKitDefault},
        // Set at all is set on purpose: "0" and empty keep WebKit's own choice too.
        Case{"DMA-BUF renderer kept on", false, {"PATH=/usr/bin", "WEBKIT_DISABLE_DMABUF_RENDERER=0"},
             RenderMode::WebKitDefault},
        Case{"DMA-BUF variable empty", false, {"WEBKIT_DISABLE_DMABUF_RENDERER="}, RenderMode::WebKitDefault},
        Case{"DMA-BUF variable without a value", false, {"WEBKIT_DISABLE_DMABUF_RENDERER"},
             RenderMode::WebKitDefault},
        Case{"compositing forced", false, {"WEBKIT_FORCE_COMPOSITING_MODE=1"}, RenderMode::WebKitDefault},
        Case{"compositing disabled", false, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"}, RenderMode::WebKitDefault},
        Case{"shared-memory buffers", false, {"WEBKIT_DMABUF_RENDERER_FORCE_SHM=1"}, RenderMode::WebKitDefault},
        Case{"CPU painting", false, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"}, RenderMode::WebKitDefault},
        Case{"GPU painting threads", false, {"WEBKIT_SKIA_GPU_PAINTING_THREADS=0"}, RenderMode::WebKitDefault},
        Case{"a GPU machine with the user's variable", true, {"WEBKIT_DISABLE_DMABUF_RENDERER=1"},
             RenderMode::WebKitDefault},
        // Not rendering variables, or not WebKit's: the machine decides.
        Case{"WebKit variables about other things", false,
             {"WEBKIT_INSPECTOR_SERVER=127.0.0.1:9222", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"},
             RenderMode::NoGpuCompositing},
        Case{"the name only inside a value", false, {"NOTE=WEBKIT_DISABLE_DMABUF_RENDERER=1"},
             RenderMode::NoGpuCompositing},
        Case{"the prefix not at the start", false, {"MY_WEBKIT_DISABLE_DMABUF_RENDERER=1"},
             RenderMode::NoGpuCompositing},
        Case{"lower case, which WebKit does not read", false, {"webkit_disable_dmabuf_renderer=1"},
             RenderMode::NoGpuCompositing},
        Case{"the bare prefix", false, {"WEBKIT_=1"}, RenderMode::NoGpuCompositing}));

}  // namespace
