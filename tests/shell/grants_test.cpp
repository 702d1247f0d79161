// The compiled-in grants for the window "main", the opener's URL scope and the paths
// admitted by the save dialog.
#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "shell/core/grants.hpp"

namespace {

// The authority is built on the first call and then shared by every test in this file. Its inputs
// are the compiled-in manifests and resolved grants, so no test here changes what it reads.
const shell::RuntimeAuthority& authority() {
  static const shell::RuntimeAuthority a(quorvanta::permission_manifests(), quorvanta::resolved_grants());
  return a;
}

// The count is pinned at 102, so any permission added to or dropped from the configuration fails
// here until the number is updated on purpose.
TEST(Grants, AllowExactly102CommandsForMainWithOneLocalEntryEach) {
  const auto& allowed = authority().grants().allowed_commands;
  EXPECT_EQ(allowed.size(), 102u);
  for (const auto& [key, entries] : allowed) {
    // rfind with position 0 returns 0 only when the key starts with "plugin:", so every allowed
    // key must be a plugin command.
    EXPECT_EQ(key.rfind("plugin:", 0), 0u) << key;
    // ASSERT ends the test before entries[0] is read when a key has no entries or more than one.
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_TRUE(entries[0].local);
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(entries[0].webviews.empty());
  }
  EXPECT_TRUE(authority().grants().denied_commands.empty());
  EXPECT_TRUE(authority().grants().command_scopes.empty());
  EXPECT_EQ(authority().manifests().size(), 15u);
}

TEST(Grants, AdmitThePageCommandsOnlyFromOurPageInMain) {
  for (const char* key : {"plugin:log|log", "plugin:dialog|save", "plugin:fs|write_text_file", "plugin:shell|open",
                          "plugin:window|internal_toggle_maximize"}) {
    // The third argument must be true as well as the window being "main". This matches the local
    // flag that every entry carries.
    EXPECT_TRUE(authority().admits(key, "main", true)) << key;
    EXPECT_FALSE(authority().admits(key, "other", true)) << key;
    EXPECT_FALSE(authority().admits(key, "main", false)) << key;
  }
}

TEST(Grants, RefuseEverythingThatMovesProcessesWindowsOrUngrantedFiles) {
  // The list includes a different case ("LOG"), a trailing space and a key without the "plugin:"
  // prefix. All are refused, so keys match exactly, with no case folding, trimming or added
  // prefix.
  for (const char* key : {"plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill", "plugin:shell|stdin_write",
                          "plugin:fs|write_file", "plugin:fs|remove", "plugin:window|close", "plugin:window|set_size",
                          "plugin:window|create", "plugin:log|LOG", "plugin:log|log ", "log"}) {
    EXPECT_FALSE(authority().admits(key, "main", true)) << key;
  }
}

TEST(Grants, GlobalScopes) {
  const auto& fs = authority().global_scope("fs");
  EXPECT_TRUE(fs.allow.empty());
  EXPECT_TRUE(fs.deny.empty());
  // Each allowed opener entry is a JSON object holding a "url" glob. Only the first and the fourth
  // entry are pinned.
  const auto& opener = authority().global_scope("opener");
  ASSERT_EQ(opener.allow.size(), 4u);
  EXPECT_EQ(opener.allow[0], nlohmann::json({{"url", "mailto:*"}}));
  EXPECT_EQ(opener.allow[3], nlohmann::json({{"url", "https://*"}}));
}

TEST(Grants, OpenerAllowsOnlyTheFourSchemes) {
  for (const char* url : {"https://example.com/a?b", "http://localhost:1/", "mailto:a@b.c", "tel:+123", "HTTPS://x"}) {
    EXPECT_TRUE(authority().opener_allows(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "quorvanta://localhost/", "https:/x",
                          "", "data:text/html,x"}) {
    EXPECT_FALSE(authority().opener_allows(url)) << url;
  }
}

TEST(PathScope, AdmitsOnlyPickedPathsForTheRun) {
  shell::PathScope scope(authority().global_scope("fs"));
  EXPECT_FALSE(scope.allows("/home/u/export.csv"));
  scope.admit("/home/u/export.csv");
  EXPECT_TRUE(scope.allows("/home/u/export.csv"));
  // The "." and ".." segments are resolved before comparing, so this spelling reaches the admitted
  // file.
  EXPECT_TRUE(scope.allows("/home/u/./sub/../export.csv"));
  // Matching is exact, not by prefix: a longer name that starts with the admitted path is refused.
  EXPECT_FALSE(scope.allows("/home/u/export.csv.bak"));
  EXPECT_FALSE(scope.allows("/home/u"));
  EXPECT_FALSE(scope.allows("export.csv"));
  // A new scope built from the same global scope starts with nothing admitted. Admissions live
  // only in the PathScope object that received them.
  shell::PathScope next_run(authority().global_scope("fs"));
  EXPECT_FALSE(next_run.allows("/home/u/export.csv"));
}

TEST(Glob, StarSpansAnything) {
  EXPECT_TRUE(shell::glob_match("http://*", "http://a/b/c"));
  // A lone star matches even the empty string.
  EXPECT_TRUE(shell::glob_match("*", ""));
  EXPECT_TRUE(shell::glob_match("a?c", "abc"));
  EXPECT_FALSE(shell::glob_match("main", "main2"));
  EXPECT_FALSE(shell::glob_match("http://*", "https://a"));
}

}  // namespace
