/*
 * Checks the page configuration builders: the Content-Security-Policy text with and without script
 * digests, the application context built around a shared asset set, the single main window it
 * describes, and the size of the default window icon.
 */
#include <gtest/gtest.h>

#include "page/app_config.hpp"

namespace halvane_lib::page {
namespace {

// The expected policy with no digests; the digest test edits this same text, so both tests fail
// together if a directive changes.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: http://asset.halvane.localhost blob: data:; "
    "media-src 'self' asset: http://asset.halvane.localhost blob: data:; worker-src 'self' blob:; "
    "font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.halvane.localhost asset: http://asset.halvane.localhost blob: data:; "
    "frame-ancestors 'none'; object-src 'none'; base-uri 'self'";

TEST(ContentSecurityPolicy, ElevenDirectivesInOrderWithoutDigests) { EXPECT_EQ(content_security_policy(), kPolicy); }

TEST(ContentSecurityPolicy, DigestsFollowTheWrittenScriptSourcesOnly) {
  std::vector<std::string> digests{"'sha256-AAAA'", "'sha256-BBBB'"};
  std::string expected = kPolicy;
  const std::string written = "script-src 'self' 'wasm-unsafe-eval'";
  // Digests are appended only inside the script-src directive, after its written sources and in
  // the order given; every other directive stays as in the plain policy.
  expected.replace(expected.find(written), written.size(), written + " 'sha256-AAAA' 'sha256-BBBB'");
  EXPECT_EQ(content_security_policy(digests), expected);
}

TEST(ApplicationContext, WindowProductAndPackageAreTheBuiltInOnes) {
  auto assets = std::make_shared<const AssetSet>(embedded_asset_table());
  ApplicationContext context = build_application_context(assets);
  EXPECT_EQ(context.product.product_name, "Halvane");
  EXPECT_EQ(context.product.version, "0.1.0");
  EXPECT_EQ(context.product.identifier, "app.halvane.studio");
  EXPECT_EQ(context.package.description, "Halvane \xE2\x80\x94 AI DJ and producer");
  EXPECT_EQ(context.package.package_name, "halvane");
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& window = context.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Halvane");
  EXPECT_TRUE(window.create);
  EXPECT_EQ(window.width, 1440);
  EXPECT_EQ(window.height, 900);
  EXPECT_EQ(window.min_width, 880);
  EXPECT_EQ(window.min_height, 620);
  EXPECT_TRUE(window.center && window.resizable && window.decorations && window.closable);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.incognito || window.zoom_hotkeys_enabled);
  EXPECT_EQ(window.background_color.red, 10);
  EXPECT_EQ(window.background_color.green, 10);
  EXPECT_EQ(window.background_color.blue, 11);
  EXPECT_EQ(window.background_color.alpha, 255);
  // The main window starts at the index document on the app's own scheme and localhost host.
  EXPECT_EQ(window_start_url(context, window), "halvane://localhost/index.html");
  // The context holds the very AssetSet it was given, not a copy of it.
  EXPECT_EQ(context.assets.get(), assets.get());
}

TEST(ApplicationContext, WindowIconIs32By32Rgba) {
  auto icon = default_window_icon();
  // 4096 bytes is 32 × 32 pixels at four RGBA bytes each.
  EXPECT_EQ(icon.size(), 4096u);
}

}  // namespace
}  // namespace halvane_lib::page
