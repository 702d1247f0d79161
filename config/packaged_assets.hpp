// The compiled-in page table and window icon, generated at build time from the page's
// build output and icons/32x32.png.
#pragma once

#include <cstdint>

#include "shell/core/assets.hpp"

namespace quorvanta {

const shell::AssetTableData& packaged_asset_data();
// 32 x 32 RGBA, rows from the top, 4,096 bytes.
const uint8_t* default_window_icon_rgba();

}  // namespace quorvanta
