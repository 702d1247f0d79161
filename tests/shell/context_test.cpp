// The compiled-in configuration as the rest of the program relies on it.
#include <gtest/gtest.h>

#include "config/app_context.hpp"

TEST(AppContext, ConfigurationAndPackageInformation) {
  const shell::AppContext c = quorvanta::build_app_context();
  EXPECT_EQ(c.config.product_name, "Quorvanta");
  EXPECT_EQ(c.config.version, "0.1.0");
  EXPECT_EQ(std::count(c.config.identifier.begin(), c.config.identifier.end(), '.'), 2);
  EXPECT_EQ(c.package_info.name, c.config.product_name);
  EXPECT_EQ(c.package_info.version.major, 0u);
  EXPECT_EQ(c.package_info.version.minor, 1u);
  EXPECT_EQ(c.package_info.version.patch, 0u);
  ASSERT_EQ(c.config.windows.size(), 1u);
  const shell::WindowConfig& w = c.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quorvanta");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.create && w.drag_drop_enabled);
  EXPECT_FALSE(w.min_width || w.max_width || w.min_height || w.max_height);
  EXPECT_EQ(c.config.build.dev_url.origin(), "http://127.0.0.1:1420");
  EXPECT_EQ(c.config.bundle.external_bin, std::vector<std::string>{"binaries/server"});
  EXPECT_EQ(c.config.bundle.icons.size(), 5u);
  EXPECT_FALSE(c.config.security.csp);
  EXPECT_FALSE(c.config.security.with_global_script_object);
  EXPECT_FALSE(c.app_icon);
  EXPECT_FALSE(c.tray_icon);
}

TEST(AppContext, VersionAndUrlParsingRejectNonsense) {
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3.4", "a.b.c"}) {
    EXPECT_THROW(shell::parse_semver(bad), std::invalid_argument) << bad;
  }
  for (const char* bad : {"127.0.0.1:1420", "ftp://x/", "http://:80/", "http://h:0/", "http://h:99999/"}) {
    EXPECT_THROW(shell::parse_url(bad), std::invalid_argument) << bad;
  }
}
