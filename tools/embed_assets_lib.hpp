#pragma once
// The pieces of the page-asset embedder that tests reach: finding inline scripts and the digest text.
#include <optional>
#include <string>
#include <string_view>

namespace halvane_tools {

// Where an HTML document holds a script that the browser would run from the document itself: a
// <script> element without a src attribute, or one with text between its tags. Returns a short
// description of the first one, or nothing.
std::optional<std::string> find_inline_script(std::string_view html);

// "'sha256-" + standard base64 of the SHA-256 digest + "'".
std::string script_digest_source(std::string_view bytes);

}  // namespace halvane_tools
