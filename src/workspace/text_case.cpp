/*
 * Lower-cases UTF-8 text by converting it to UTF-16, applying ICU's full lower-casing, and
 * converting back. Each ICU call runs twice: once with no buffer to learn the length, then into a
 * buffer of exactly that size.
 */
#include "workspace/text_case.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

#include "common/utf8.hpp"

namespace halvane_lib::workspace {

namespace {

std::u16string to_utf16(std::string_view text) {
  // Invalid input is repaired lossily first, so ICU only sees valid UTF-8; if conversion still
  // fails the result is empty.
  std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(nullptr, 0, &length, valid.data(), static_cast<int32_t>(valid.size()), &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  // The sizing pass leaves an overflow status, so it is reset before the real conversion.
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), length, &length, valid.data(), static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return {};
  return out;
}

std::string to_utf8(const std::u16string& text) {
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return {};
  return out;
}

}  // namespace

std::string lower_full(std::string_view text) {
  std::u16string source = to_utf16(text);
  // Empty input and a failed conversion both come out as an empty string.
  if (source.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToLower(nullptr, 0, source.data(), static_cast<int32_t>(source.size()), "", &status);
  std::u16string lowered(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lowered.data(), length, source.data(), static_cast<int32_t>(source.size()), "", &status);
  // A failed lowering returns the caller's original bytes, not the repaired ones.
  if (U_FAILURE(status)) return std::string(text);
  return to_utf8(lowered);
}

}  // namespace halvane_lib::workspace
