/*
 * Derives the window "main"'s permissions from one table of command groups. permission_manifests
 * turns each group into a manifest of allow-<command> permissions plus a default that lists them
 * all, while resolved_grants turns the same table into grant keys of the form
 * plugin:<group>|<command>, each allowed locally for "main" only. Because both read
 * allowed_groups, adding a command there changes the manifest and the grant together.
 */
#include <utility>
#include <vector>

#include "config/app_context.hpp"

namespace quorvanta {

namespace {

// Command names are string literals, so a group holds only pointers and owns no text.
struct Group {
  const char* name;
  std::vector<const char*> commands;
};

// The commands the capability of the window "main" allows, by group. The shell group
// allows only `open`: the page may not start, kill or write to a process.
const std::vector<Group>& allowed_groups() {
  // Built once on the first call and returned by reference, so both functions walk the same list
  // in the same order.
  static const std::vector<Group> groups = {
      {"app", {"name", "version", "shell_version"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title"}},
  };
  return groups;
}

}  // namespace

std::map<std::string, shell::PermissionManifest> permission_manifests() {
  // Each manifest lists the plugin's default permission with the commands it allows.
  std::map<std::string, shell::PermissionManifest> manifests;
  for (const char* core : {"core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
                           "core:tray", "core:webview", "core:window"}) {
    manifests[core];
  }
  // The core manifest's default only names each core plugin's default permission; the commands
  // themselves are added by the loop below.
  manifests["core"].permissions["default"] = {"core:path:default", "core:event:default", "core:window:default",
                                              "core:webview:default", "core:app:default", "core:image:default",
                                              "core:resources:default", "core:menu:default", "core:tray:default"};
  for (const Group& group : allowed_groups()) {
    const std::string plugin = group.name;
    // Five groups are plugins of their own; every other group is filed under a core: prefix, so
    // "window" becomes the manifest "core:window".
    const bool is_core = plugin != "dialog" && plugin != "fs" && plugin != "log" && plugin != "opener" &&
                         plugin != "shell";
    auto& manifest = manifests[is_core ? "core:" + plugin : plugin];
    auto& defaults = manifest.permissions["default"];
    for (const char* command : group.commands) {
      // For "log", the manifest "log" gets the permission "allow-log" = {"log"}, and "allow-log"
      // is appended to its default. A command listed twice in one group would be appended twice
      // but stored once.
      defaults.emplace_back(std::string("allow-") + command);
      manifest.permissions[std::string("allow-") + command] = {command};
    }
  }
  return manifests;
}

shell::ResolvedGrants resolved_grants() {
  shell::ResolvedGrants grants;
  const shell::GrantEntry entry{/*local=*/true, /*windows=*/{"main"}, /*webviews=*/{}};
  for (const Group& group : allowed_groups()) {
    for (const char* command : group.commands) {
      // Names repeat across groups, such as "open" in dialog and shell, but never clash, because
      // each key carries the group name, as in plugin:shell|open.
      grants.allowed_commands[std::string("plugin:") + group.name + "|" + command] = {entry};
    }
  }
  // The fs scope is set to an empty scope, while opener may open only mailto, tel, http and https
  // URLs.
  grants.global_scopes["fs"] = {};
  grants.global_scopes["opener"].allow = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  return grants;
}

}  // namespace quorvanta
