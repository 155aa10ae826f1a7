/*
 * Decodes UTF-8 into a wide string one code point at a time. DecodeOne reads the lead byte to pick
 * the sequence length, gathers six bits from each continuation byte and rejects bad results.
 * Append writes the code point as one wchar_t or, where wchar_t is 16 bits, as a surrogate pair.
 */
#include "app/utf8_text.h"

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
  char32_t codePoint;
  std::size_t length;  // bytes taken
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point at the start of text (not empty).
Decoded DecodeOne(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return {REPLACEMENT, 1};
  }
  // A truncated sequence consumes only its lead byte, so the next byte is decoded again as a
  // possible lead.
  if (text.size() < length) return {REPLACEMENT, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(byte)) return {REPLACEMENT, 1};
    value = (value << 6) | (byte & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // Overlong forms fail the smallest test: C0 80 gives value 0, below 0x80, and both bytes are
  // consumed as one U+FFFD.
  if (value < smallest || value > 0x10FFFF || surrogate) return {REPLACEMENT, length};
  return {value, length};
}

void Append(std::wstring& out, char32_t codePoint) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (codePoint >= 0x10000) {
      // For example U+1F600: offset 0xF600, high unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00 +
      // 0x200 = 0xDE00.
      const char32_t offset = codePoint - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(codePoint));
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  std::wstring out;
  while (!text.empty()) {
    const Decoded decoded = DecodeOne(text);
    Append(out, decoded.codePoint);
    // Every DecodeOne result has length of at least 1, so the loop always advances.
    text.remove_prefix(decoded.length);
  }
  return out;
}
