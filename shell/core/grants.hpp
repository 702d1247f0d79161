// The compiled-in grants that decide which of the shell's own commands ("plugin:<p>|<c>")
// a window may call, the global scopes that limit the file-system and URL-opener
// commands, and the run-time set of paths the user has picked in the save dialog.
//
// Thread-safety: RuntimeAuthority is immutable after construction; PathScope may be used
// from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct GrantEntry {
  bool local = true;                 // only the application's own page
  std::vector<std::string> windows;  // window label patterns ("*" matches any run)
  std::vector<std::string> webviews;
};

struct ScopeEntries {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedGrants {
  std::map<std::string, std::vector<GrantEntry>> allowed_commands;
  std::map<std::string, std::vector<GrantEntry>> denied_commands;
  std::map<std::string, ScopeEntries> command_scopes;
  std::map<std::string, ScopeEntries> global_scopes;
};

// A plugin's own permission definitions: each permission name with the commands it allows.
struct PermissionManifest {
  std::map<std::string, std::vector<std::string>> permissions;
};

class RuntimeAuthority {
 public:
  RuntimeAuthority() = default;
  RuntimeAuthority(std::map<std::string, PermissionManifest> manifests, ResolvedGrants grants)
      : manifests_(std::move(manifests)), grants_(std::move(grants)) {}

  // True when a grant for `key` matches `window` and, for a local-only grant, the call
  // comes from the application's own page; a denial wins over any grant.
  bool admits(std::string_view key, std::string_view window, bool local) const;
  // True when `url` matches an allow entry of the global "opener" scope and no deny entry.
  bool opener_allows(std::string_view url) const;
  // The global scope of `plugin` (empty when it has none).
  const ScopeEntries& global_scope(const std::string& plugin) const;

  const ResolvedGrants& grants() const { return grants_; }
  const std::map<std::string, PermissionManifest>& manifests() const { return manifests_; }

 private:
  std::map<std::string, PermissionManifest> manifests_;
  ResolvedGrants grants_;
};

// Paths the file-system commands may reach: the global "fs" scope plus every path picked
// in the save dialog during this run. Paths are compared in lexically normal form.
class PathScope {
 public:
  explicit PathScope(ScopeEntries global = {}) : global_(std::move(global)) {}
  void admit(const std::filesystem::path& path);
  bool allows(const std::filesystem::path& path) const;

 private:
  ScopeEntries global_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> admitted_;
};

// "*" matches any run of characters (including "/"), "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
