/*
 * Scans HTML for scripts that would run from the document itself, and builds the quoted sha256
 * source text for a script's bytes. find_inline_script searches a lowercased copy, slices the
 * original HTML at the same offsets, and hands each tag's attribute text to has_src_attribute.
 * script_digest_source hashes with OpenSSL SHA-256 and base64-encodes the digest.
 */
#include "embed_assets_lib.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace halvane_tools {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Lowering is byte for byte, so offsets found in the lowercased copy match the original; the
  // unsigned char cast keeps tolower defined for high bytes.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// True when the tag text (between "<script" and ">") carries a src attribute.
bool has_src_attribute(std::string_view tag) {
  std::size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/')) ++i;
    std::size_t start = i;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
    std::string name = lower(tag.substr(start, i - start));
    while (i < tag.size() && is_space(tag[i])) ++i;
    // A quoted value runs to its matching quote, or to the end of the text if the quote is never
    // closed; an unquoted value runs to the next whitespace.
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && is_space(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        char quote = tag[i++];
        while (i < tag.size() && tag[i] != quote) ++i;
        if (i < tag.size()) ++i;
      } else {
        while (i < tag.size() && !is_space(tag[i])) ++i;
      }
    }
    // The name is checked only after its value is skipped, so src with an empty value still
    // counts.
    if (name == "src") return true;
    // Advancing when nothing was consumed keeps the loop from repeating at the same position.
    if (start == i) ++i;
  }
  return false;
}

}  // namespace

std::optional<std::string> find_inline_script(std::string_view html) {
  const std::string text = lower(html);
  std::size_t at = 0;
  while ((at = text.find("<script", at)) != std::string::npos) {
    // 7 is the length of "<script".
    std::size_t after_name = at + 7;
    if (after_name < text.size() && !is_space(text[after_name]) && text[after_name] != '>' &&
        text[after_name] != '/') {
      at = after_name;  // <scripts>, <script-x>: not a script element
      continue;
    }
    std::size_t tag_end = text.find('>', after_name);
    if (tag_end == std::string::npos) return "an unterminated <script> tag";
    // For `<script src="a.js">` the tag text is ` src="a.js"`.
    std::string_view tag(html.data() + after_name, tag_end - after_name);
    std::size_t close = text.find("</script", tag_end);
    // Without a closing tag, the body runs to the end of the document.
    std::size_t body_end = close == std::string::npos ? text.size() : close;
    std::string_view body(html.data() + tag_end + 1, body_end - tag_end - 1);
    bool has_body = std::any_of(body.begin(), body.end(), [](char c) { return !is_space(c); });
    if (!has_src_attribute(tag) || has_body) {
      // The line is 1-based and counts the newlines before the tag, so a tag on the third line
      // reports 3.
      std::size_t line = 1 + std::count(html.begin(), html.begin() + at, '\n');
      return "an inline script at line " + std::to_string(line);
    }
    at = body_end;
  }
  return std::nullopt;
}

std::string script_digest_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 takes 4 characters per 3 bytes plus a NUL, so a 32-byte SHA-256 digest encodes to 44
  // characters.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

}  // namespace halvane_tools
