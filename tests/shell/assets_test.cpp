// The compiled-in page table against the page's build output, and the lookup rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "config/app_context.hpp"
#include "config/packaged_assets.hpp"
#include "shell/core/assets.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const shell::AssetTable& table() {
  static const shell::AssetTable t(quorvanta::packaged_asset_data());
  return t;
}

TEST(PackagedAssets, HoldsExactlyTheBuildOutputByteForByte) {
  const fs::path dist = QUORVANTA_UI_DIST;
  std::set<std::string> keys;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(item.path(), dist).generic_string();
    keys.insert(key);
    const auto bytes = table().get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, read_file(item.path())) << key;
    const shell::EmbeddedAsset* entry = table().find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_LT(entry->size, entry->original_size + 16) << key;
  }
  EXPECT_EQ(table().size(), keys.size());
  std::set<std::string> listed;
  for (const auto& [key, bytes] : table().entries()) listed.insert(key);
  EXPECT_EQ(listed, keys);
}

TEST(PackagedAssets, FindsOnlyExactKeys) {
  EXPECT_NE(table().find("/index.html"), nullptr);
  for (const char* key : {"index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "", "/"}) {
    EXPECT_EQ(table().find(key), nullptr) << key;
  }
}

TEST(PackagedAssets, DigestIsOneQuotedSha256Source) {
  const auto hashes = table().csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].size(), 53u);
  EXPECT_EQ(hashes[0].rfind("'sha256-", 0), 0u);
  EXPECT_EQ(hashes[0].back(), '\'');
}

// The connect screen's script stays small: the dashboard and what only it uses come in a
// chunk of their own from the same table, which the entry script loads by its path.
TEST(PackagedAssets, EntryScriptLeavesTheDashboardToAChunkOfItsOwn) {
  const std::string page = *table().get("/index.html");
  const std::string marker = "rel=\"modulepreload\" crossorigin href=\"";
  const size_t at = page.find(marker);
  ASSERT_NE(at, std::string::npos);
  const size_t from = at + marker.size();
  const std::string entry_key = page.substr(from, page.find('"', from) - from);
  const auto entry = table().get(entry_key);
  ASSERT_TRUE(entry) << entry_key;
  const std::string dashboard_text = "Select a collection to view its data";
  EXPECT_NE(entry->find("Connect to Firebase"), std::string::npos);
  EXPECT_EQ(entry->find(dashboard_text), std::string::npos);
  std::string chunk_key;
  for (const auto& [key, bytes] : table().entries()) {
    if (key.ends_with(".js") && bytes.find(dashboard_text) != std::string::npos) chunk_key = key;
  }
  ASSERT_FALSE(chunk_key.empty());
  const std::string chunk_file = chunk_key.substr(chunk_key.rfind('/') + 1);
  EXPECT_NE(entry->find(chunk_file), std::string::npos) << "the entry script loads " << chunk_key;
  EXPECT_EQ(shell::resolve_asset(table(), chunk_key)->mime_type, "text/javascript");
}

TEST(PackagedAssets, WindowIconIs32By32Rgba) {
  const shell::AppContext context = quorvanta::build_app_context();
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  const uint8_t* rgba = context.default_window_icon.rgba;
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(rgba[3], 0) << "the corner is transparent";
  EXPECT_EQ(rgba[(16 * 32 + 16) * 4 + 3], 255) << "the middle is opaque";
}

struct LookupCase {
  const char* request;
  const char* served_key;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesTheRightEntry) {
  const auto served = shell::resolve_asset(table(), GetParam().request);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, GetParam().served_key);
  EXPECT_EQ(served->bytes, *table().get(GetParam().served_key));
}

INSTANTIATE_TEST_SUITE_P(Rules, AssetLookup,
                         ::testing::Values(LookupCase{"", "/index.html"}, LookupCase{"/", "/index.html"},
                                           LookupCase{"/index.html", "/index.html"},
                                           LookupCase{"index.html", "/index.html"},
                                           LookupCase{"/index", "/index.html"},
                                           LookupCase{"/index.html/", "/index.html"},
                                           LookupCase{"/%69ndex.html", "/index.html"},
                                           LookupCase{"/no/such/file.js", "/index.html"},
                                           LookupCase{"/icon.svg", "/icon.svg"},
                                           LookupCase{"/icon.svg/", "/icon.svg"}));

TEST(AssetLookup, EntryScriptAndStyleSheetAreServedWithTheirTypes) {
  const auto page = shell::resolve_asset(table(), "/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html");
  for (const auto& [key, bytes] : table().entries()) {
    if (key.rfind("/assets/index-", 0) != 0) continue;
    const auto served = shell::resolve_asset(table(), key);
    ASSERT_TRUE(served);
    if (key.ends_with(".js")) {
      EXPECT_EQ(served->mime_type, "text/javascript");
    } else if (key.ends_with(".css")) {
      EXPECT_EQ(served->mime_type, "text/css");
    }
    EXPECT_NE(page->bytes.find(key), std::string::npos) << "index.html names " << key;
  }
}

TEST(AssetLookup, MediaTypesFollowTheExtension) {
  EXPECT_EQ(shell::mime_type_for("/a.html"), "text/html");
  EXPECT_EQ(shell::mime_type_for("/a/b.js"), "text/javascript");
  EXPECT_EQ(shell::mime_type_for("/a.css"), "text/css");
  EXPECT_EQ(shell::mime_type_for("/a.svg"), "image/svg+xml");
  EXPECT_EQ(shell::mime_type_for("/font.ttf"), "font/ttf");
  EXPECT_EQ(shell::mime_type_for("/x.unknown"), "application/octet-stream");
  EXPECT_EQ(shell::mime_type_for("/dir.js/file"), "application/octet-stream");
}

TEST(AssetLookup, PercentDecodingKeepsMalformedSequences) {
  EXPECT_EQ(shell::percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(shell::percent_decode("100%"), "100%");
  EXPECT_EQ(shell::percent_decode("%zz%4"), "%zz%4");
}

TEST(AssetTable, ACorruptEntryIsNotServed) {
  static const uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  static const shell::EmbeddedAsset slots[] = {{"/index.html", garbage, sizeof garbage, 10}};
  static const uint32_t displacements[] = {0};
  const shell::AssetTable broken({slots, 1, displacements, 1, 1, "''"});
  EXPECT_FALSE(broken.get("/index.html"));
  EXPECT_FALSE(shell::resolve_asset(broken, "/"));
}

}  // namespace
