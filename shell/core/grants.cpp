/*
 * Decides from the compiled grants whether a window may call a command, whether the opener may
 * open a URL, and whether a file-system path is in reach. Window labels, URLs and paths are all
 * checked with glob_match. Each decision looks at deny entries before allow entries, so a denial
 * wins. PathScope adds the save-dialog picks of this run, held in a mutex-guarded set, to the
 * fixed global "fs" scope.
 */
#include "shell/core/grants.hpp"

#include <algorithm>
#include <cctype>

namespace shell {

// Greedy matching with backtracking: `star` remembers the last '*' seen and `mark` the text
// position it started at. On a mismatch the star takes one more character and matching resumes
// after it. Example "a*c" against "abcc": the first 'c' in the pattern meets 'b', so the star
// takes "b", then "bc", and the final 'c' matches. An empty pattern matches only empty text.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A local-only entry never matches a call from another page. An entry without window patterns
// matches no window. `webviews` is not consulted.
static bool entry_matches(const GrantEntry& entry, std::string_view window, bool local) {
  if (entry.local && !local) return false;
  return std::any_of(entry.windows.begin(), entry.windows.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, window); });
}

// Denials are checked first. A key with no allowed entry is refused even when nothing denies it.
bool RuntimeAuthority::admits(std::string_view key, std::string_view window, bool local) const {
  const std::string k(key);
  if (auto denied = grants_.denied_commands.find(k); denied != grants_.denied_commands.end()) {
    for (const GrantEntry& entry : denied->second) {
      if (entry_matches(entry, window, local)) return false;
    }
  }
  auto allowed = grants_.allowed_commands.find(k);
  if (allowed == grants_.allowed_commands.end()) return false;
  return std::any_of(allowed->second.begin(), allowed->second.end(),
                     [&](const GrantEntry& entry) { return entry_matches(entry, window, local); });
}

const ScopeEntries& RuntimeAuthority::global_scope(const std::string& plugin) const {
  // A function-local static, so the reference returned for an unknown plugin stays valid.
  static const ScopeEntries kNone;
  auto it = grants_.global_scopes.find(plugin);
  return it == grants_.global_scopes.end() ? kNone : it->second;
}

static bool url_entry_matches(const nlohmann::json& entry, std::string_view url) {
  if (!entry.is_object()) return false;
  auto it = entry.find("url");
  return it != entry.end() && it->is_string() && glob_match(it->get_ref<const std::string&>(), url);
}

bool RuntimeAuthority::opener_allows(std::string_view url) const {
  // The scheme is case-insensitive; the patterns are written in lower case.
  std::string normal(url);
  const auto colon = normal.find(':');
  if (colon == std::string::npos) return false;
  std::transform(normal.begin(), normal.begin() + static_cast<std::ptrdiff_t>(colon), normal.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const ScopeEntries& scope = global_scope("opener");
  for (const auto& entry : scope.deny) {
    if (url_entry_matches(entry, normal)) return false;
  }
  return std::any_of(scope.allow.begin(), scope.allow.end(),
                     [&](const nlohmann::json& entry) { return url_entry_matches(entry, normal); });
}

// An entry is either a bare pattern string or an object with a string "path". Any other shape
// matches nothing.
static bool path_entry_matches(const nlohmann::json& entry, const std::string& path) {
  const nlohmann::json* pattern = &entry;
  if (entry.is_object()) {
    auto it = entry.find("path");
    if (it == entry.end()) return false;
    pattern = &*it;
  }
  return pattern->is_string() && glob_match(pattern->get_ref<const std::string&>(), path);
}

// Stored in normal form so that `allows` finds it by exact set lookup: "/a/./b/../c" is kept as
// "/a/c".
void PathScope::admit(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  admitted_.insert(path.lexically_normal());
}

// Relative paths are always refused. A deny entry overrides even a path the user picked. An
// admitted path lets through only itself, not what lies below it, and the lock covers just the set
// lookup.
bool PathScope::allows(const std::filesystem::path& path) const {
  if (!path.is_absolute()) return false;
  const std::filesystem::path normal = path.lexically_normal();
  const std::string text = normal.string();
  for (const auto& entry : global_.deny) {
    if (path_entry_matches(entry, text)) return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (admitted_.count(normal)) return true;
  }
  return std::any_of(global_.allow.begin(), global_.allow.end(),
                     [&](const nlohmann::json& entry) { return path_entry_matches(entry, text); });
}

}  // namespace shell
