/*
 * Converts wide strings to UTF-8 and back, one code point at a time. Surrogate pairs are joined,
 * and every unencodable or malformed input becomes U+FFFD rather than failing. ToUtf8 hands each
 * code point to AppendUtf8. FromUtf8 uses SequenceLength to size each sequence before decoding and
 * validating it.
 */
#include "platform/posix/wide_text.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Example: U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6)=0xC3 and 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the UTF-8 sequence led by byte, 0 when it cannot lead one.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are refused because they could only start overlong two-byte forms. Leads
  // above 0xF4 would exceed U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    // Example: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600. A high surrogate without a
    // following low one is passed on alone, and AppendUtf8 replaces it.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<char32_t>(text[i + 1]))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::wstring FromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = SequenceLength(lead);
    // A truncated sequence at the end yields one U+FFFD per byte, because only one byte is skipped
    // each time.
    if (length == 0 || i + length > text.size()) {
      out += static_cast<wchar_t>(kReplacement);
      ++i;
      continue;
    }
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    bool valid = true;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    // Two-byte overlongs were already excluded by the 0xC2 lead check. For example, E0 80 80
    // decodes to 0, which is below 0x800, so it is overlong.
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (!valid || overlong || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) {
      out += static_cast<wchar_t>(kReplacement);
      // Only the lead byte is skipped, so its continuation bytes are re-read as leads. Each then
      // yields its own U+FFFD through the length-0 path.
      ++i;
      continue;
    }
    // A code point above U+FFFF is stored as one wchar_t, not as a surrogate pair.
    out += static_cast<wchar_t>(c);
    i += length;
  }
  return out;
}

}  // namespace platform
