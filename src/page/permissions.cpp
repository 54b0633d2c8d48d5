/*
 * Builds the page's grant table from a fixed list of plugin commands and answers access checks
 * against it. for_page turns each plugin and command pair into a "plugin:PLUGIN|COMMAND" key that
 * holds a single grant for the window label "main" in local context. check looks the command up
 * and walks that key's grants. The map's transparent comparator lets check search with a
 * string_view without building a string.
 */
#include "page/permissions.hpp"

#include <utility>

namespace halvane_lib::page {
namespace {

struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// A function-local static, so the list is built on first use and shared by later calls.
const std::vector<PluginCommands>& granted_commands() {
  static const std::vector<PluginCommands> table{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"exists", "read_dir", "read_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  return table;
}

// The only pattern in force is the plain label "main", which matches that label alone.
bool pattern_matches(std::string_view pattern, std::string_view label) { return pattern == label; }

}  // namespace

// Example: plugin "fs" with command "read_dir" yields the key "plugin:fs|read_dir". The web-view
// list of each grant stays empty, so only the window label can match these grants.
PermissionAuthority PermissionAuthority::for_page() {
  PermissionAuthority authority;
  for (const auto& [plugin, commands] : granted_commands()) {
    for (auto command : commands) {
      std::string name = "plugin:" + std::string(plugin) + "|" + std::string(command);
      authority.grants_[name].push_back(Grant{{"main"}, {}, CallerContext::local});
    }
  }
  return authority;
}

// Commands without the "plugin:" prefix skip the table entirely. A plugin command is granted when
// a grant has the same caller context and either a window pattern matching the window label or a
// web-view pattern matching the web-view label. So "plugin:fs|read_file" from "main" in local
// context is granted, while the same call from a remote context is refused. Any command absent
// from the table is refused as well.
Access PermissionAuthority::check(std::string_view command, std::string_view window_label,
                                  std::string_view webview_label, CallerContext context) const {
  if (!command.starts_with("plugin:")) return Access::application_command;
  auto it = grants_.find(command);
  if (it == grants_.end()) return Access::refused;
  for (const auto& grant : it->second) {
    if (grant.context != context) continue;
    for (const auto& pattern : grant.windows)
      if (pattern_matches(pattern, window_label)) return Access::granted;
    for (const auto& pattern : grant.webviews)
      if (pattern_matches(pattern, webview_label)) return Access::granted;
  }
  return Access::refused;
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace halvane_lib::page
