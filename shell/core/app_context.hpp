// The compiled-in application context: everything the shell needs to know about the
// application, built once at start-up and never changed afterwards.
//
// Thread-safety: immutable once built; read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/assets.hpp"
#include "shell/core/grants.hpp"

namespace shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // a page of the packaged assets, e.g. "index.html"
  double width = 800;
  double height = 600;
  bool create = true;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;  // unset: enabled only in development and test builds
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
};

// Parses "MAJOR.MINOR.PATCH"; throws std::invalid_argument on anything else.
SemVer parse_semver(const std::string& text);

struct Url {
  std::string scheme, host;
  uint16_t port = 0;
  std::string path;
  std::string origin() const;  // scheme://host[:port]
};

// Parses an absolute http(s) URL; throws std::invalid_argument on anything else.
Url parse_url(const std::string& text);

struct SecurityConfig {
  std::optional<std::string> csp;      // none: no policy is added to served pages
  std::optional<std::string> dev_csp;  // none
  bool dangerous_disable_asset_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool freeze_prototype = false;
  bool with_global_script_object = false;
};

struct BuildConfig {
  Url dev_url;
  std::string frontend_dist;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, std::string> plugins;  // plugin configuration: empty
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the module name
};

// An RGBA image, rows from the top, referenced without copying.
struct Icon {
  const uint8_t* rgba = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct AppContext {
  Config config;
  std::shared_ptr<const AssetTable> assets;
  Icon default_window_icon;
  std::optional<Icon> app_icon;
  std::optional<Icon> tray_icon;
  PackageInfo package_info;
  bool isolation_pattern = false;  // plain pattern: no isolation page
  RuntimeAuthority authority;
};

}  // namespace shell
