/*
 * Assembles the application's context entirely from compiled-in values: a configuration with one
 * window labelled "main" that opens index.html at 800 by 600, the build and bundle settings, the
 * packaged page table, package information and the window icon. The runtime authority is built
 * last, from the manifests and grants that grants.cpp produces for that same window label.
 */
#include "config/app_context.hpp"

#include "config/packaged_assets.hpp"

namespace quorvanta {

shell::AppContext build_app_context() {
  shell::Config config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;

  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Quorvanta";
  main.width = 800.0;
  main.height = 600.0;
  config.windows.push_back(std::move(main));

  config.build.dev_url = shell::parse_url(kDevUrl);
  config.build.frontend_dist = "../dist";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.external_bin = {"binaries/server"};

  shell::AppContext context;
  context.config = std::move(config);
  // The asset table sits behind a shared pointer, so copies of the context share one table rather
  // than duplicating the packaged page.
  context.assets = std::make_shared<shell::AssetTable>(packaged_asset_data());

  context.package_info.name = kProductName;
  context.package_info.version = shell::parse_semver(kVersion);
  context.package_info.authors = "you";
  context.package_info.description = "A desktop application";
  context.package_info.crate_name = "quorvanta";

  context.default_window_icon = shell::Icon{default_window_icon_rgba(), 32, 32};
  context.isolation_pattern = false;
  context.authority = shell::RuntimeAuthority(permission_manifests(), resolved_grants());
  return context;
}

}  // namespace quorvanta
