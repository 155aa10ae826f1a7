// HMAC-MD5 per RFC 2104: MD5(K ^ opad, MD5(K ^ ipad, text)).
#include "smtp/hmac_md5.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "smtp/md5.h"

namespace {

constexpr std::size_t MD5_BLOCK_BYTES = 64;
constexpr unsigned char INNER_PAD_BYTE = 0x36;
constexpr unsigned char OUTER_PAD_BYTE = 0x5C;

// MD5::update takes 32-bit lengths; longer input goes in several pieces.
MD5 Digest(std::string_view bytes) {
  MD5 md5;
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), UINT32_MAX);
    md5.update(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::uint32_t>(piece));
    bytes.remove_prefix(piece);
  }
  md5.finalize();
  return md5;
}

// The key, zero-filled to one block and XORed byte by byte with padByte.
std::string Pad(std::string_view key, unsigned char padByte) {
  std::string pad(MD5_BLOCK_BYTES, '\0');
  std::copy(key.begin(), key.end(), pad.begin());
  for (char& c : pad) c = static_cast<char>(static_cast<unsigned char>(c) ^ padByte);
  return pad;
}

}  // namespace

std::string Md5Raw(std::string_view bytes) {
  const std::unique_ptr<unsigned char[]> raw(Digest(bytes).raw_digest());
  return std::string(reinterpret_cast<const char*>(raw.get()), 16);
}

std::string Md5Hex(std::string_view bytes) {
  const std::unique_ptr<char[]> hex(Digest(bytes).hex_digest());
  return std::string(hex.get());
}

std::string HmacMd5Hex(std::string_view key, std::string_view text) {
  const std::string hashedKey = key.size() > MD5_BLOCK_BYTES ? Md5Raw(key) : std::string();
  const std::string_view blockKey = key.size() > MD5_BLOCK_BYTES ? std::string_view(hashedKey) : key;
  const std::string inner = Md5Raw(Pad(blockKey, INNER_PAD_BYTE).append(text));
  return Md5Hex(Pad(blockKey, OUTER_PAD_BYTE).append(inner));
}
