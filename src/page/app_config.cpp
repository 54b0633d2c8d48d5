/*
 * Builds the page's content security policy from a fixed directive table, appending the caller's
 * script digests to script-src. It also computes a window icon at compile time, with four bytes
 * per pixel. The rest assembles the application context with one default window, the given assets
 * and page permissions, and picks a window's start URL.
 */
#include "page/app_config.hpp"

#include "common/user_dirs.hpp"

namespace halvane_lib::page {
namespace {

struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

std::vector<Directive> policy_directives() {
  // The order here is the order of the policy text; the table is rebuilt on each call.
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "asset:", kAssetLoopbackOrigin, "blob:", "data:"}},
      {"media-src", {"'self'", "asset:", kAssetLoopbackOrigin, "blob:", "data:"}},
      {"worker-src", {"'self'", "blob:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", "ipc:", kIpcLoopbackOrigin, "asset:", kAssetLoopbackOrigin, "blob:", "data:"}},
      {"frame-ancestors", {"'none'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
  };
}

// The window icon: the page's dark ground with a rounded amber bar mark, drawn once into read-only data.
constexpr std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> make_icon() {
  std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> pixels{};
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      std::uint8_t* p = &pixels[static_cast<std::size_t>((y * kWindowIconSize + x) * 4)];
      // Distance past the corner centres at 4 and 27 on each axis. Pixels more than 4 beyond them
      // get zero alpha, which rounds the corners.
      int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
      int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      bool inside = dx * dx + dy * dy <= 16;
      // Two uprights and a crossbar: an "H".
      bool upright = (x >= 9 && x <= 12) || (x >= 19 && x <= 22);
      bool crossbar = y >= 14 && y <= 17 && x >= 9 && x <= 22;
      bool mark = y >= 8 && y <= 23 && (upright || crossbar);
      p[0] = mark ? 245 : 10;
      p[1] = mark ? 166 : 10;
      p[2] = mark ? 35 : 11;
      p[3] = inside ? 255 : 0;
    }
  }
  return pixels;
}

constexpr auto kIcon = make_icon();

}  // namespace

std::span<const std::uint8_t> default_window_icon() { return kIcon; }

std::string content_security_policy(std::span<const std::string> script_digests) {
  std::string text;
  for (const auto& directive : policy_directives()) {
    // Directives are joined by '; ' and sources by single spaces, so no separator trails.
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (auto source : directive.sources) {
      text += ' ';
      text += source;
    }
    if (directive.name == "script-src") {
      for (const auto& digest : script_digests) {
        text += ' ';
        text += digest;
      }
    }
  }
  return text;
}

ApplicationContext build_application_context(std::shared_ptr<const AssetSet> assets) {
  ApplicationContext context;
  context.product.identifier = kAppIdentifier;
  // A default-constructed window, so the context always starts with exactly one.
  context.windows.push_back(WindowConfig{});
  context.assets = std::move(assets);
  context.permissions = PermissionAuthority::for_page();
  return context;
}

std::string window_start_url(const ApplicationContext& context, const WindowConfig& window) {
  // A development build ignores window.url; otherwise exactly one '/' is placed between the origin
  // and window.url.
  if (context.development_build) return std::string(kDevelopmentUrl);
  return std::string(kAppOrigin) + "/" + window.url;
}

}  // namespace halvane_lib::page
