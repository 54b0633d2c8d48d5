/*
 * Serves the page from the embedded table. A request path is percent-decoded and mapped to an
 * entry key with fallbacks, then the entry is found by binary search over the sorted table. Its
 * Brotli stream is decompressed afresh for every request, and keys ending in ".html" also get a
 * policy built from the global script digests plus the document's own. AssetSet keeps only a
 * pointer to the table, so the table must outlive it; nothing is cached between calls.
 */
#include "page/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "common/utf8.hpp"
#include "page/app_config.hpp"

namespace halvane_lib::page {
namespace {

// Gives the value of one hexadecimal digit in either case, or -1, which makes the caller keep the
// escape as written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the extension after the last dot of the last path segment, without the dot:
// "/a/app.min.js" gives "js", while "/v1.2/README" gives an empty view because dots before the
// last slash are ignored.
std::string_view extension_of(std::string_view key) {
  auto slash = key.rfind('/');
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

// Decodes in rounds through a 64 KiB buffer, appending whatever each round wrote, until the
// decoder stops asking for more output. A truncated stream ends with the decoder wanting more
// input and is refused below. The decoder instance is destroyed on every path once it has been
// created.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<uint8_t, 65536> buffer;
  const uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A complete stream must also use up its input: trailing bytes mean a damaged entry.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

// Relies on the table's byte-order sort: lower_bound stops at the first key not less than the
// request, and only an exact match is returned.
const EmbeddedAsset* AssetSet::find(std::string_view key) const {
  auto assets = table_->assets;
  auto it = std::lower_bound(assets.begin(), assets.end(), key,
                             [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
  if (it == assets.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetSet::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> AssetSet::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (asset == nullptr) return std::nullopt;
  return brotli_decompress(asset->brotli);
}

// Global digests come first, then those of every document entry whose key equals `key`; a key with
// no document entry gets the global list alone.
std::vector<std::string> AssetSet::script_digests_for(std::string_view key) const {
  std::vector<std::string> digests(table_->script_digests.begin(), table_->script_digests.end());
  for (const auto& document : table_->documents) {
    if (document.key == key) digests.insert(digests.end(), document.digests.begin(), document.digests.end());
  }
  return digests;
}

std::string percent_decode_path(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int high = hex_value(path[i + 1]);
      int low = hex_value(path[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  return utf8_lossy(bytes);
}

// Only one trailing slash is dropped, and the leading slash is removed after decoding, so "" and
// "/" both reach "/index.html". Example: "/mix/" becomes "mix", then "/mix", "/mix.html",
// "/mix/index.html" and finally "/index.html" are tried in that order.
std::optional<std::string> resolve_asset_key(const AssetSet& assets, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode_path(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (assets.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

// Returns nothing when no key resolves or the entry fails to decompress. Only keys ending in
// lowercase ".html" receive the policy.
std::optional<ServedAsset> AssetSet::serve(std::string_view request_path) const {
  auto key = resolve_asset_key(*this, request_path);
  if (!key) return std::nullopt;
  auto bytes = get(*key);
  if (!bytes) return std::nullopt;
  ServedAsset served{*key, std::move(*bytes), mime_type_for(*key), std::nullopt};
  if (key->ends_with(".html")) served.content_security_policy = content_security_policy(script_digests_for(*key));
  return served;
}

// The extension is lowered first, so "/Logo.PNG" maps to "image/png"; an unknown or missing
// extension gives "application/octet-stream".
std::string mime_type_for(std::string_view key) {
  std::string extension(extension_of(key));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"}, {"wasm", "application/wasm"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},       {"ico", "image/vnd.microsoft.icon"},
      {"woff2", "font/woff2"},     {"woff", "font/woff"},        {"ttf", "font/ttf"},
      {"otf", "font/otf"},         {"txt", "text/plain"},        {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace halvane_lib::page
