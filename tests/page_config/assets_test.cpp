/*
 * Exercises the embedded page assets: resolving request paths to table keys, percent decoding,
 * which served entries carry a Content-Security-Policy, Brotli decompression against the built
 * files, and the script digests stored in the table. Most tests share one AssetSet over the
 * fixture table and compare its output with the fixture files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "embed_assets_lib.hpp"
#include "page/app_config.hpp"
#include "page/assets.hpp"

namespace halvane_lib::page {
// Gives the asset table for the fixture pages; each entry's key is also a path under
// HALVANE_FIXTURE_DIST, which the decompression test relies on.
const AssetTable& fixture_asset_table();

namespace {

// Keys begin with a slash, so plain concatenation with the fixture directory forms the file path;
// binary mode keeps the bytes exactly as built.
std::string read_fixture(const std::string& key) {
  std::ifstream in(std::string(HALVANE_FIXTURE_DIST) + key, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const AssetSet& fixture() {
  // A function-local static builds the set once, and every test reuses it.
  static const AssetSet assets(fixture_asset_table());
  return assets;
}

TEST(AssetLookup, RequestPathsFindTheirEntries) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Unknown paths fall back to /index.html, so '/studio/set' gets the root document while
  // '/studio' finds its own index. Resolution adds a missing leading slash, a '.html' suffix or a
  // directory's index.html, drops one trailing slash but not two, and matches keys
  // case-sensitively. A bad escape or one that decodes to invalid UTF-8 also ends at the fallback.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"index.html", "/index.html"},
      {"/studio/set", "/index.html"},
      {"/studio", "/studio/index.html"},
      {"/studio/", "/studio/index.html"},
      {"/assets/index-BRwbWT-n.css", "/assets/index-BRwbWT-n.css"},
      {"/assets/index-BRwbWT-n.css/", "/assets/index-BRwbWT-n.css"},
      {"/assets/index%2DBRwbWT-n.css", "/assets/index-BRwbWT-n.css"},
      {"/assets/INDEX-BRwbWT-n.css", "/index.html"},
      {"/assets/%zz", "/index.html"},
      {"/assets/%FF%FE", "/index.html"},
      {"/assets/index-BRwbWT-n.css//", "/index.html"},
  };
  for (const auto& c : cases) {
    auto key = resolve_asset_key(fixture(), c.path);
    ASSERT_TRUE(key.has_value()) << c.path;
    EXPECT_EQ(*key, c.key) << c.path;
  }
}

TEST(AssetLookup, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode_path("/a%2Db"), "/a-b");
  // An incomplete escape such as '%2' is kept literally, and a lone byte that is not valid UTF-8
  // becomes the three-byte replacement character.
  EXPECT_EQ(percent_decode_path("/a%2"), "/a%2");
  EXPECT_EQ(percent_decode_path("/%C3%A9"), "/\xC3\xA9");
  EXPECT_EQ(percent_decode_path("/%FF"), "/\xEF\xBF\xBD");
}

TEST(AssetServing, OnlyDocumentsCarryThePolicyWithEveryScriptDigest) {
  auto index = fixture().serve("/index");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->key, "/index.html");
  EXPECT_EQ(index->mime_type, "text/html");
  std::vector<std::string> digests(fixture_asset_table().script_digests.begin(),
                                   fixture_asset_table().script_digests.end());
  ASSERT_EQ(digests.size(), 2u);  // the fixture's two scripts
  ASSERT_TRUE(index->content_security_policy.has_value());
  // The document's policy is the general one with every script digest from the table added.
  EXPECT_EQ(*index->content_security_policy, content_security_policy(digests));

  // Stylesheets, scripts and fonts are served without a policy.
  for (const char* path : {"/assets/index-BRwbWT-n.css", "/assets/index-Fx7kQ2aZ.js", "/assets/font-Ab12.woff2"}) {
    auto served = fixture().serve(path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_FALSE(served->content_security_policy.has_value()) << path;
  }
  EXPECT_EQ(fixture().serve("/assets/index-Fx7kQ2aZ.js")->mime_type, "text/javascript");
  EXPECT_EQ(fixture().serve("/assets/index-BRwbWT-n.css")->mime_type, "text/css");
  EXPECT_EQ(fixture().serve("/assets/font-Ab12.woff2")->mime_type, "font/woff2");
}

TEST(AssetServing, EveryEntryDecompressesToTheBuiltFile) {
  for (const auto& asset : fixture_asset_table().assets) {
    auto bytes = fixture().get(asset.key);
    ASSERT_TRUE(bytes.has_value()) << asset.key;
    EXPECT_EQ(*bytes, read_fixture(std::string(asset.key))) << asset.key;
  }
  // A key absent from the table gives no value rather than the fallback document.
  EXPECT_FALSE(fixture().get("/missing.js").has_value());
}

TEST(AssetServing, EachDigestIsTheSha256OfExactlyOneScript) {
  EXPECT_EQ(halvane_tools::script_digest_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  std::vector<std::string> expected;
  for (const auto& asset : fixture_asset_table().assets) {
    if (asset.key.ends_with(".js")) expected.push_back(halvane_tools::script_digest_source(*fixture().get(asset.key)));
  }
  std::vector<std::string> listed(fixture_asset_table().script_digests.begin(),
                                  fixture_asset_table().script_digests.end());
  // Sorting both lists makes the comparison ignore order.
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  // 53 characters is the opening quote and 'sha256-' prefix (8), the 44-character base64 form of a
  // 32-byte SHA-256, and the closing quote (1).
  for (const auto& digest : listed) EXPECT_EQ(digest.size(), 53u);
  std::string changed = read_fixture("/assets/index-Fx7kQ2aZ.js");
  // Flipping one bit of a script must give a digest that matches no listed entry.
  changed[0] ^= 1;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), halvane_tools::script_digest_source(changed)), 0);
}

TEST(AssetServing, DamagedStreamIsRefused) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  // A short invalid Brotli stream yields no value.
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
}

TEST(AssetServing, TheProgramsOwnTableHasTheShellDocument) {
  AssetSet assets(embedded_asset_table());
  auto index = assets.serve("/");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->key, "/index.html");
  // The program's own embedded table serves '/' as the shell document holding the root element.
  EXPECT_NE(index->bytes.find("id=\"root\""), std::string::npos);
}

}  // namespace
}  // namespace halvane_lib::page
