// Base64 codec per RFC 4648 section 4.
#include "smtp/base64.h"

namespace {

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet value of c, or -1 for a character that stops decoding.
int AlphabetValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Appends the first `keep` characters of the group b0 b1 b2, padded to four.
void EncodeGroup(unsigned b0, unsigned b1, unsigned b2, int keep, std::string& out) {
  const unsigned indices[4] = {b0 >> 2, ((b0 & 0x03) << 4) | (b1 >> 4), ((b1 & 0x0F) << 2) | (b2 >> 6), b2 & 0x3F};
  for (int i = 0; i < 4; ++i) out += i < keep ? BASE64_ALPHABET[indices[i]] : '=';
}

// Appends the first `keep` bytes that the four values give.
void DecodeGroup(const int values[4], int keep, std::string& out) {
  const unsigned char bytes[3] = {static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4)),
                                  static_cast<unsigned char>(((values[1] & 0x0F) << 4) | (values[2] >> 2)),
                                  static_cast<unsigned char>(((values[2] & 0x03) << 6) | values[3])};
  out.append(reinterpret_cast<const char*>(bytes), keep);
}

}  // namespace

std::string Base64Encode(const unsigned char* data, std::uint32_t length) {
  std::string out;
  out.reserve((std::size_t(length) + 2) / 3 * 4);
  std::uint32_t i = 0;
  for (; i + 3 <= length; i += 3) EncodeGroup(data[i], data[i + 1], data[i + 2], 4, out);
  std::uint32_t left = length - i;
  if (left > 0) EncodeGroup(data[i], left > 1 ? data[i + 1] : 0, 0, int(left) + 1, out);
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  int values[4] = {0, 0, 0, 0};
  int accepted = 0;
  for (unsigned char c : text) {
    int value = AlphabetValue(c);
    if (value < 0) break;
    values[accepted++] = value;
    if (accepted == 4) {
      DecodeGroup(values, 3, out);
      accepted = 0;
    }
  }
  if (accepted >= 2) {
    for (int i = accepted; i < 4; ++i) values[i] = 0;
    DecodeGroup(values, accepted - 1, out);
  }
  return out;
}
