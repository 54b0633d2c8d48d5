#pragma once
// The page as the program carries it: every file of the page's build output as one Brotli stream, the
// digests of its script files, and the lookup that turns a request path into a served file.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvane_lib::page {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/assets/index-xxxx.js"
  std::span<const unsigned char> brotli;
};

struct DocumentDigests {
  std::string_view key;
  std::span<const std::string_view> digests;  // inline scripts of that document
};

// Generated at build time; `assets` is sorted by key in byte order.
struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> script_digests;  // "'sha256-...'", one per ".js" entry
  std::span<const DocumentDigests> documents;
};

// The table made from the page's build output.
const AssetTable& embedded_asset_table();

struct ServedAsset {
  std::string key;
  std::string bytes;
  std::string mime_type;
  // The Content-Security-Policy header for documents; nothing for any other file.
  std::optional<std::string> content_security_policy;
};

class AssetSet {
 public:
  explicit AssetSet(const AssetTable& table) : table_(&table) {}

  // The decompressed bytes of a key (exact match), decompressed afresh on every call.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  // The script digests followed by the document's own.
  std::vector<std::string> script_digests_for(std::string_view key) const;
  // What a request path of the window is answered with; nothing when no entry fits.
  std::optional<ServedAsset> serve(std::string_view request_path) const;

  const AssetTable& table() const { return *table_; }

 private:
  const EmbeddedAsset* find(std::string_view key) const;
  const AssetTable* table_;
};

// The key a request path leads to, or nothing when not even "/index.html" is present.
std::optional<std::string> resolve_asset_key(const AssetSet& assets, std::string_view request_path);

// Percent-decoding; an escape that is not two hexadecimal digits is kept as written, and byte sequences
// that are not UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

// The media type of a key, by its extension.
std::string mime_type_for(std::string_view key);

// Brotli stream to bytes; nothing when the stream is damaged.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

}  // namespace halvane_lib::page
