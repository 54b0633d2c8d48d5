#pragma once
// The application's built-in configuration: product, window, content security policy, page permissions
// and the embedded page. Built once at start-up and never changed.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "page/assets.hpp"
#include "page/permissions.hpp"

namespace halvane_lib::page {

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Halvane";
  bool create = true;
  int width = 1440;
  int height = 900;
  int min_width = 880;
  int min_height = 620;
  bool center = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  Rgba background_color{10, 10, 11, 255};
  // Dropped files are the shell's, never a navigation of the page.
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool allow_link_preview = true;
  bool javascript_disabled = false;
  bool incognito = false;
};

struct SemanticVersion {
  std::uint64_t major, minor, patch;
};

struct PackageInfo {
  std::string name = "Halvane";
  SemanticVersion version{0, 1, 0};
  std::string authors;
  std::string description = "Halvane \u2014 AI DJ and producer";
  std::string package_name = "halvane";
};

struct ProductConfig {
  std::string product_name = "Halvane";
  std::string version = "0.1.0";
  std::string identifier;  // the user directories are named after it
};

inline constexpr std::string_view kAppOrigin = "halvane://localhost";
inline constexpr std::string_view kDevelopmentUrl = "http://127.0.0.1:5174/";
inline constexpr std::string_view kIpcLoopbackOrigin = "http://ipc.halvane.localhost";
inline constexpr std::string_view kAssetLoopbackOrigin = "http://asset.halvane.localhost";

inline constexpr std::array<std::string_view, 5> kBundleIcons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

// 32 x 32 pixels, RGBA, rows top to bottom.
inline constexpr int kWindowIconSize = 32;
std::span<const std::uint8_t> default_window_icon();

struct ApplicationContext {
  ProductConfig product;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::shared_ptr<const AssetSet> assets;
  PermissionAuthority permissions;
  bool development_build = false;
  // Served documents get the page's script digests added to "script-src".
  bool add_script_digests = true;
};

// The context of this build; the embedded asset set comes first, from the start-up routine.
ApplicationContext build_application_context(std::shared_ptr<const AssetSet> assets);

// The policy text: eleven directives joined by "; ", with `script_digests` after the written sources of
// "script-src".
std::string content_security_policy(std::span<const std::string> script_digests = {});

// The address the window "main" opens.
std::string window_start_url(const ApplicationContext& context, const WindowConfig& window);

}  // namespace halvane_lib::page
